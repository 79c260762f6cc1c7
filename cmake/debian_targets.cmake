# The Debian architectures crc is built and tested for, listed here alone, one row each: the GNU
# triplet that Debian's cross compilers (g++-TRIPLET) and multiarch folders are named by, Debian's
# name for the architecture, the name of qemu's user-mode emulator for it, CMake's processor name,
# and the machine as `readelf -h` describes a binary built for it (class, byte order, machine,
# and after a comma the word of its flags that tells two rows of one machine apart).
# The cross toolchain file, the package settings, scripts/setup, CI's cross runs and the tests
# that look at a binary's ELF header all read it; `cmake -P cmake/debian_targets.cmake` prints
# both lists, `cmake -DCRC_PORTLESS=ON -P cmake/debian_targets.cmake` the second alone.
set(crc_debian_targets
  "x86_64-linux-gnu        amd64    x86_64   x86_64   ELF64 little endian Advanced Micro Devices X86-64"
  "aarch64-linux-gnu       arm64    aarch64  aarch64  ELF64 little endian AArch64"
  "arm-linux-gnueabihf     armhf    arm      armv7l   ELF32 little endian ARM, hard-float ABI"
  "arm-linux-gnueabi       armel    arm      armv5tel ELF32 little endian ARM, soft-float ABI"
  "i686-linux-gnu          i386     i386     i686     ELF32 little endian Intel 80386"
  "s390x-linux-gnu         s390x    s390x    s390x    ELF64 big endian IBM S/390"
  "powerpc64le-linux-gnu   ppc64el  ppc64le  ppc64le  ELF64 little endian PowerPC64"
  "riscv64-linux-gnu       riscv64  riscv64  riscv64  ELF64 little endian RISC-V"
  "mipsel-linux-gnu        mipsel   mipsel   mipsel   ELF32 little endian MIPS R3000"
  "mips64el-linux-gnuabi64 mips64el mips64el mips64   ELF64 little endian MIPS R3000")
# The CPUs that Debian has a cross compiler and a C library for, but no port, so no packages: in
# the same columns, the second one dpkg's name for the CPU. Built and tested as the rows above,
# never packaged. Big-endian 32-bit MIPS is the CPU of most routers.
set(crc_debian_portless_targets
  "mips-linux-gnu          mips     mips     mips     ELF32 big endian MIPS R3000")

# Sets <prefix>_DEBIAN_ARCH, <prefix>_QEMU and <prefix>_PROCESSOR for `triplet`, or leaves them
# unset when the triplet is not in the list.
function(crc_debian_target triplet prefix)
  foreach(row IN LISTS crc_debian_targets crc_debian_portless_targets)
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

# Run as a script, prints both lists (with CRC_PORTLESS on, the second alone) for shell scripts
# to read, one row a line, with single spaces.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(rows ${crc_debian_targets})
  if(CRC_PORTLESS)
    set(rows)
  endif()
  foreach(row IN LISTS rows crc_debian_portless_targets)
    string(REGEX REPLACE " +" " " row "${row}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${row}")
  endforeach()
endif()
