# A Debian package of crc and its man page, for the architecture being built: amd64 or arm64.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME crc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "append and verify CRC-16 file trailers")
# Debian shows the description as it stands, so its lines are kept under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "crc -a appends a two-byte CRC-16 trailer to a file and crc -c
verifies it, with one output line and an exit status made for scripts.")
set(CPACK_PACKAGE_CONTACT "crc developers <crc-developers@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# The C++ runtime is linked in, so the C library is the only dependency, and none when static.
# 2.35 is the newest symbol version the binary takes from it (objdump -T).
if(NOT CRC_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.35)")
endif()
include(CPack)
