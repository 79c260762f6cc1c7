# Debian's Linux architectures that crc is built and tested for, one row each: the GNU triplet
# that Debian's cross compilers (g++-TRIPLET) and multiarch folders are named by, Debian's name
# for the architecture, the name of qemu's user-mode emulator for it, and CMake's processor name.
set(crc_debian_targets
  "x86_64-linux-gnu      amd64   x86_64  x86_64"
  "aarch64-linux-gnu     arm64   aarch64 aarch64"
  "arm-linux-gnueabihf   armhf   arm     armv7l"
  "i686-linux-gnu        i386    i386    i686"
  "s390x-linux-gnu       s390x   s390x   s390x"
  "powerpc64le-linux-gnu ppc64el ppc64le ppc64le"
  "riscv64-linux-gnu     riscv64 riscv64 riscv64")

# Sets <prefix>_DEBIAN_ARCH, <prefix>_QEMU and <prefix>_PROCESSOR for `triplet`; fails on a
# triplet that is not in the table.
function(crc_debian_target triplet prefix)
  foreach(row IN LISTS crc_debian_targets)
    separate_arguments(fields UNIX_COMMAND "${row}")
    list(GET fields 0 row_triplet)
    if(row_triplet STREQUAL triplet)
      list(GET fields 1 arch)
      list(GET fields 2 qemu)
      list(GET fields 3 processor)
      set(${prefix}_DEBIAN_ARCH ${arch} PARENT_SCOPE)
      set(${prefix}_QEMU ${qemu} PARENT_SCOPE)
      set(${prefix}_PROCESSOR ${processor} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "crc: no Debian architecture known for the triplet '${triplet}'")
endfunction()
