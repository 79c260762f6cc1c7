SUMMARY = "Append and verify CRC-16 file trailers"
DESCRIPTION = "crc -a appends a two-byte CRC-16 trailer to a file and crc -c verifies it, \
with one output line and an exit status made for scripts."
SECTION = "utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=ae06d83cc2a90d7107e98d79fd733aad"

# Where your copy of crc's repository is, and the commit of version 1.1.0 in it: set both in
# local.conf or a distribution configuration. CRC_GIT_PROTOCOL is the git fetcher's protocol
# (https, ssh, git or file), CRC_GIT_BRANCH the branch that holds the commit.
CRC_GIT_REPOSITORY ??= ""
CRC_SRCREV ??= ""
CRC_GIT_PROTOCOL ??= "https"
CRC_GIT_BRANCH ??= "main"

# Unset, SRC_URI stays empty, so that parsing neither expands a URL without a host nor asks the
# network for a revision; the recipe then skips itself below.
SRC_URI = "${@'git://${CRC_GIT_REPOSITORY};protocol=${CRC_GIT_PROTOCOL};branch=${CRC_GIT_BRANCH}' \
           if d.getVar('CRC_GIT_REPOSITORY') and d.getVar('CRC_SRCREV') else ''}"
SRCREV = "${CRC_SRCREV}"
S = "${WORKDIR}/git"

python () {
    if not d.getVar('CRC_GIT_REPOSITORY') or not d.getVar('CRC_SRCREV'):
        raise bb.parse.SkipRecipe('set CRC_GIT_REPOSITORY (your copy of crc\'s git repository '
                                  'without its scheme, e.g. "git.example.com/firmware/crc.git") and '
                                  'CRC_SRCREV (the commit of version %s in it), '
                                  'in local.conf for example' % d.getVar('PV'))
}

inherit cmake

# Either of Yocto's C libraries for Linux, glibc or musl (TCLIBC): what the C library lacks of
# statx and F_OFD_SETLK, crc's configure checks take from the kernel's headers.
COMPATIBLE_HOST = ".*-linux.*"

# The tests need GoogleTest and, for the target, an emulator.
EXTRA_OECMAKE += "-DBUILD_TESTING=OFF"

# The checksum library is a static library whatever the build asks: a few kilobytes with a C++
# interface and no ABI to keep across versions, linked into each program that uses it. Its
# crc16Config.cmake and crc16.pc in crc-dev name libcrc16.a, which crc-staticdev carries: a
# build or an SDK that installs the one gets the other. Its manual goes with them.
FILES:${PN}-dev += "${docdir}/${BPN}/docs/LIBRARY.md"
RDEPENDS:${PN}-dev += "${PN}-staticdev"

# The board scripts in ${docdir}/crc/examples go to crc-doc with the man page and the user's
# guide, and run under the target's /bin/sh.
RDEPENDS:${PN}-doc:append:class-target = " ${VIRTUAL-RUNTIME_base-utils}"

# crc-native protects images on the build host; nativesdk-crc goes into an SDK.
BBCLASSEXTEND = "native nativesdk"
