SUMMARY = "Append and verify CRC-16 file trailers"
DESCRIPTION = "crc -a appends a two-byte CRC-16 trailer to a file and crc -c verifies it, \
with one output line and an exit status made for scripts."
SECTION = "utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=ae06d83cc2a90d7107e98d79fd733aad"

# Where your copy of crc's repository is, and the commit of version 1.1.0 in it.
SRC_URI = "git://${CRC_GIT_REPOSITORY};protocol=https;branch=main"
SRCREV = "${CRC_SRCREV}"
S = "${WORKDIR}/git"

inherit cmake

# The tests need GoogleTest and, for the target, an emulator; a Debian package is cpack's, not
# the image's.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DCRC_PACKAGE=OFF"

# The board scripts in ${docdir}/crc/examples go to crc-doc with the rest of the documentation
# and run under the target's /bin/sh.
RDEPENDS:${PN}-doc:append:class-target = " ${VIRTUAL-RUNTIME_base-utils}"

# crc-native protects images on the build host; nativesdk-crc goes into an SDK.
BBCLASSEXTEND = "native nativesdk"
