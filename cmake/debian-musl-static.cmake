# Builds a fully static crc against musl for a board, from Debian's packages alone: the musl-dev
# of the target's architecture (multiarch: musl-dev:arm64, musl-dev:armhf), clang and lld, libc++'s
# headers (libc++-16-dev: libc++ 14's to_chars needs its library), the kernel's headers of linux-libc-dev for that architecture, and, for the
# start and end files and the compiler's helpers (libgcc.a), Debian's GCC for the target's GNU
# triplet (the cross compiler, or the host's own). No C++ runtime is linked: crc needs none, and
# libc++ is used for its headers only. The target is chosen by its GNU triplet, as in
# cmake/debian-cross.cmake: -DCRC_TRIPLET=aarch64-linux-gnu, arm-linux-gnueabihf or
# x86_64-linux-gnu. Debian's libstdc++ headers are configured for glibc and cannot serve musl.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CRC_TRIPLET CRC_CLANG_VERSION)
set(CRC_CLANG_VERSION 16 CACHE STRING "Version of Debian's clang, lld and libc++ headers (clang-N)")
if(NOT CRC_TRIPLET)
  message(FATAL_ERROR "crc: set CRC_TRIPLET to the target's GNU triplet, e.g. aarch64-linux-gnu")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian_targets.cmake)
crc_debian_target(${CRC_TRIPLET} crc_target)
if(NOT crc_target_DEBIAN_ARCH)
  message(FATAL_ERROR "crc: no Debian architecture known for the triplet '${CRC_TRIPLET}'")
endif()
# musl's name for the same target: aarch64-linux-musl, arm-linux-musleabihf, x86_64-linux-musl.
string(REPLACE "-gnu" "-musl" crc_musl ${CRC_TRIPLET})
set(crc_musl_lib /usr/lib/${crc_musl})
if(NOT EXISTS ${crc_musl_lib}/libc.a)
  message(FATAL_ERROR "crc: no ${crc_musl_lib}/libc.a: install musl-dev:${crc_target_DEBIAN_ARCH}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${crc_target_PROCESSOR})
set(CMAKE_C_COMPILER clang-${CRC_CLANG_VERSION})
set(CMAKE_CXX_COMPILER clang++-${CRC_CLANG_VERSION})
set(CMAKE_C_COMPILER_TARGET ${crc_musl})
set(CMAKE_CXX_COMPILER_TARGET ${crc_musl})
set(CMAKE_FIND_ROOT_PATH ${crc_musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The kernel's headers without the glibc ones beside them in /usr/include: a folder of links to
# linux/ and asm-generic/, and to the target's asm/.
set(crc_kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
file(MAKE_DIRECTORY ${crc_kernel_headers})
foreach(link linux asm-generic asm)
  set(target /usr/include/${link})
  if(link STREQUAL asm)
    set(target /usr/include/${CRC_TRIPLET}/asm)
  endif()
  if(NOT EXISTS ${target})
    message(FATAL_ERROR "crc: no ${target}: install linux-libc-dev:${crc_target_DEBIAN_ARCH}")
  endif()
  if(NOT EXISTS ${crc_kernel_headers}/${link})
    file(CREATE_LINK ${target} ${crc_kernel_headers}/${link} SYMBOLIC)
  endif()
endforeach()

# libc++'s headers of the clang that builds, ahead of clang's own; musl's and the kernel's after
# them, as a C library's headers come. -nostdlibinc leaves out the host's /usr/include.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE crc_resource_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(crc_llvm_root ${crc_resource_dir}/../../.. ABSOLUTE)
set(crc_libcxx ${crc_llvm_root}/include/c++/v1)
if(NOT EXISTS ${crc_libcxx}/__config)
  message(FATAL_ERROR "crc: no libc++ headers in ${crc_libcxx}: install libc++-${CRC_CLANG_VERSION}-dev")
endif()
set(crc_c_library_flags
  "-nostdlibinc -idirafter /usr/include/${crc_musl} -idirafter ${crc_kernel_headers}")
set(CMAKE_C_FLAGS_INIT "${crc_c_library_flags}")
set(CMAKE_CXX_FLAGS_INIT
  "-nostdlibinc -isystem ${crc_libcxx} -D_LIBCPP_HAS_MUSL_LIBC ${crc_c_library_flags}")

# The link: lld, static, musl's start files and libc.a with the target GCC's crtbeginT.o,
# crtend.o and libgcc.a, and nothing else; the same rule for C and C++ links, CMake's checks too.
set(crc_gcc ${CRC_TRIPLET}-gcc)
foreach(file crtbeginT.o crtend.o libgcc.a)
  execute_process(COMMAND ${crc_gcc} -print-file-name=${file} OUTPUT_VARIABLE crc_${file}
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_ABSOLUTE "${crc_${file}}")
    message(FATAL_ERROR "crc: ${crc_gcc} does not give ${file}: install gcc-${CRC_TRIPLET}")
  endif()
endforeach()
set(crc_start "${crc_musl_lib}/crt1.o ${crc_musl_lib}/crti.o ${crc_crtbeginT.o}")
set(crc_end "${crc_musl_lib}/libc.a ${crc_libgcc.a} ${crc_crtend.o} ${crc_musl_lib}/crtn.o")
# The compile flags reach the link too, where -nostdlibinc means nothing.
foreach(language C CXX)
  set(CMAKE_${language}_LINK_EXECUTABLE "<CMAKE_${language}_COMPILER> <FLAGS> \
-Wno-unused-command-line-argument -fuse-ld=lld -static -nostdlib <CMAKE_${language}_LINK_FLAGS> \
<LINK_FLAGS> ${crc_start} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${crc_end}")
endforeach()
