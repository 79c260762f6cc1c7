# Cross-build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; the tests run under
# qemu's user-mode emulation (qemu-user-static), so plain ctest works on an x86-64 machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# "max" has every extension qemu emulates, PMULL included; another model name tests without.
set(CRC_QEMU_CPU max CACHE STRING "CPU model that qemu emulates for the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu ${CRC_QEMU_CPU} -L /usr/aarch64-linux-gnu)
