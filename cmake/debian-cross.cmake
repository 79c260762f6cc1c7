# Cross-builds for a Debian architecture with Debian's cross compiler for it (g++-TRIPLET), and
# runs what it builds under qemu's user-mode emulation (qemu-user-static), so plain ctest works.
# The target is chosen by its GNU triplet: -DCRC_TRIPLET=arm-linux-gnueabihf, or any other in
# cmake/debian_targets.cmake.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CRC_TRIPLET CRC_QEMU_CPU)
if(NOT CRC_TRIPLET)
  message(FATAL_ERROR "crc: set CRC_TRIPLET to the target's GNU triplet, e.g. aarch64-linux-gnu")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian_targets.cmake)
crc_debian_target(${CRC_TRIPLET} crc_target)
if(NOT crc_target_DEBIAN_ARCH)
  message(FATAL_ERROR "crc: no Debian architecture known for the triplet '${CRC_TRIPLET}'")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${crc_target_PROCESSOR})
set(CMAKE_C_COMPILER ${CRC_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CRC_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CRC_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu finds the target's loader under -L. The loader's own search, though, would consult the
# host's /etc/ld.so.cache, which on x86-64 hands a 32-bit x86 program the host's /lib32 C
# library instead of the cross one, so the library folder is named outright.
set(CRC_QEMU_CPU "" CACHE STRING
    "CPU model that qemu emulates for the tests (empty: qemu's default)")
set(crc_qemu qemu-${crc_target_QEMU}-static)
if(CRC_QEMU_CPU)
  list(APPEND crc_qemu -cpu ${CRC_QEMU_CPU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${crc_qemu} -L /usr/${CRC_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${CRC_TRIPLET}/lib)
