################################################################################
#
# crc
#
################################################################################

CRC_VERSION = 1.1.0
# The source is the crc checkout that holds this BR2_EXTERNAL tree (contrib/buildroot).
CRC_SITE = $(BR2_EXTERNAL_CRC_PATH)/../..
CRC_SITE_METHOD = local
CRC_LICENSE = MIT
CRC_LICENSE_FILES = LICENSE
# The target gets the tool with its man page and board scripts (install component crc), staging
# all of it, the checksum library (header, libcrc16.a, crc16Config.cmake, crc16.pc) included,
# for other packages.
CRC_INSTALL_STAGING = YES
CRC_INSTALL_TARGET_OPTS = --component crc

$(eval $(cmake-package))
$(eval $(host-cmake-package))
