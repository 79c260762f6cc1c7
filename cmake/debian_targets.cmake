# The one list of the Debian architectures crc is built and tested for, one row each: the GNU
# triplet that Debian's cross compilers (g++-TRIPLET) and multiarch folders are named by, Debian's
# name for the architecture, the name of qemu's user-mode emulator for it, CMake's processor name,
# and the machine as `readelf -h` describes a binary built for it (class, byte order, machine).
# The cross toolchain file, the package settings, scripts/setup, CI's cross runs and the tests
# that look at a binary's ELF header all read it; `cmake -P cmake/debian_targets.cmake` prints it.
set(crc_debian_targets
  "x86_64-linux-gnu      amd64   x86_64  x86_64  ELF64 little endian Advanced Micro Devices X86-64"
  "aarch64-linux-gnu     arm64   aarch64 aarch64 ELF64 little endian AArch64"
  "arm-linux-gnueabihf   armhf   arm     armv7l  ELF32 little endian ARM"
  "i686-linux-gnu        i386    i386    i686    ELF32 little endian Intel 80386"
  "s390x-linux-gnu       s390x   s390x   s390x   ELF64 big endian IBM S/390"
  "powerpc64le-linux-gnu ppc64el ppc64le ppc64le ELF64 little endian PowerPC64"
  "riscv64-linux-gnu     riscv64 riscv64 riscv64 ELF64 little endian RISC-V")

# Sets <prefix>_DEBIAN_ARCH, <prefix>_QEMU and <prefix>_PROCESSOR for `triplet`, or leaves them
# unset when the triplet is not in the list.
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
endfunction()

# Run as a script, prints the list for shell scripts to read, one row a line, with single spaces.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(row IN LISTS crc_debian_targets)
    string(REGEX REPLACE " +" " " row "${row}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${row}")
  endforeach()
endif()
