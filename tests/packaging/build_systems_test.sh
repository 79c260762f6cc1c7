#!/usr/bin/env bash
# Replays how Yocto's cmake class (oe-core scarthgap, bitbake 2.8) and Buildroot's cmake-package
# (2025.02) build crc, with no bitbake or Buildroot (both need downloads): compilers that call
# themselves by those build systems' triplets around Debian's aarch64 cross compiler, the
# toolchain file, generator, cache arguments and flags each hands CMake for a 64-bit Arm target,
# the recipe's and the package's own options, the build and the installs as each runs them. Each
# row checks the installed files (Buildroot's target gets the tool without the library, its
# staging all of it), the binary's ELF machine, that it needs the C library alone, that the
# distribution's fortification reached the code without a second definition, and `crc -a` and
# `-c` under qemu. Then the build's own fortification yields to flags that name it, Buildroot's
# host build, with flags and no build type, gets no flags of crc's choosing, and a last row
# leaves the tests on with no emulator, as Yocto's class does: crc builds and leaves the tests out
# with its message.
# Usage: tests/packaging/build_systems_test.sh (needs g++-aarch64-linux-gnu, ninja-build, qemu-user-static)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wrapper compilers: report their own triplet, and build with Debian's cross compiler. Yocto's
# are in STAGING_BINDIR_TOOLCHAIN, below the native sysroot and on the PATH of its tasks;
# Buildroot's in $(HOST_DIR)/bin, named by their full path. Buildroot's toolchain wrapper
# (toolchain/toolchain-wrapper.c) adds to every call the sysroot, the stack protector
# (BR2_SSP_STRONG), position-independent code (BR2_PIC_PIE) and relro (BR2_RELRO_FULL).
# wrapper FOLDER TRIPLET TOOL ARGUMENTS...: writes FOLDER/TRIPLET-TOOL, which adds ARGUMENTS.
wrapper() {
  mkdir -p "$1"
  cat >"$1/$2-$3" <<WRAPPER
#!/bin/sh
for argument; do
  case \$argument in -dumpmachine) echo $2; exit 0 ;; esac
done
exec aarch64-linux-gnu-$3 ${*:4} "\$@"
WRAPPER
  chmod +x "$1/$2-$3"
}
yocto_bin=$work/native/usr/bin/aarch64-oe-linux
buildroot_bin=$work/host/bin
for tool in gcc g++ gcc-ar; do
  wrapper "$yocto_bin" aarch64-oe-linux $tool
done
for tool in gcc g++; do
  wrapper "$buildroot_bin" aarch64-buildroot-linux-gnu $tool --sysroot="$work/sysroot" \
    -fstack-protector-strong -fPIE -pie -Wl,-z,now -Wl,-z,relro
done
export PATH="$yocto_bin:$PATH"

# The target's sysroot, as both hand it to CMake (CMAKE_SYSROOT) and to the compiler
# (--sysroot): Debian's arm64 C library and headers. Debian's cross compiler finds its own C++
# headers and libraries beside itself whatever the sysroot.
mkdir -p "$work/sysroot/usr"
ln -s /usr/aarch64-linux-gnu/include "$work/sysroot/usr/include"
ln -s /usr/aarch64-linux-gnu/lib "$work/sysroot/usr/lib"
# Yocto's HOSTTOOLS_DIR: the few host programs a recipe may run, each a link; CMake finds
# programs only below its find roots, this folder among them.
mkdir "$work/hosttools"
for tool in gzip bash sh; do ln -s "$(command -v $tool)" "$work/hosttools/$tool"; done

# Yocto's flags for MACHINE = "qemuarm64" with security_flags.inc, as `bitbake -e crc` prints
# them. TARGET_CC_ARCH: the tune (tune-cortexa57.inc, arch-armv8a.inc) and SECURITY_CFLAGS.
# CXXFLAGS: TARGET_CXXFLAGS, which is SELECTED_OPTIMIZATION (bitbake.conf) and its
# DEBUG_PREFIX_MAP; GCC 13's -fcanon-prefix-map is left out, which Debian 12's GCC 12 refuses.
# LDFLAGS: TARGET_LDFLAGS (bitbake.conf) and SECURITY_LDFLAGS.
yocto_cc_arch=(-mcpu=cortex-a57+crc -mbranch-protection=standard -fstack-protector-strong
  -O2 -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security -Werror=format-security)
yocto_toolchain_options=(--sysroot="$work/sysroot")
yocto_cxxflags=(-O2 -pipe -g -feliminate-unused-debug-types
  -fmacro-prefix-map="$source_dir=/usr/src/debug/crc/1.1.0"
  -fdebug-prefix-map="$source_dir=/usr/src/debug/crc/1.1.0")
# shellcheck disable=SC2054 # commas within one linker option
yocto_ldflags=(-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now)

# The toolchain file that cmake.bbclass's do_generate_toolchain_file writes for a cross build:
# OECMAKE_CXX_FLAGS is "${HOST_CC_ARCH} ${TOOLCHAIN_OPTIONS} ${CXXFLAGS}", the link flags add
# LDFLAGS; programs are looked for only below the find roots (RECIPE_SYSROOT,
# STAGING_DIR_NATIVE, HOSTTOOLS_DIR), CMAKE_PROGRAM_PATH "/" making each root's own top a
# place to look.
yocto_toolchain() {
  local flags="${yocto_cc_arch[*]} ${yocto_toolchain_options[*]} ${yocto_cxxflags[*]}"
  local link_flags="$flags ${yocto_ldflags[*]}"
  cat <<TOOLCHAIN
set( CMAKE_SYSTEM_NAME Linux )
set( CMAKE_SYSTEM_PROCESSOR aarch64 )
set( CMAKE_C_COMPILER aarch64-oe-linux-gcc )
set( CMAKE_CXX_COMPILER aarch64-oe-linux-g++ )
set( CMAKE_C_COMPILER_LAUNCHER  )
set( CMAKE_CXX_COMPILER_LAUNCHER  )
set( CMAKE_ASM_COMPILER aarch64-oe-linux-gcc )
find_program( CMAKE_AR aarch64-oe-linux-gcc-ar DOC "Archiver" REQUIRED )
set( CMAKE_C_FLAGS "$flags" CACHE STRING "CFLAGS" )
set( CMAKE_CXX_FLAGS "$flags" CACHE STRING "CXXFLAGS" )
set( CMAKE_ASM_FLAGS "$flags" CACHE STRING "ASM FLAGS" )
set( CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CFLAGS for release" )
set( CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CXXFLAGS for release" )
set( CMAKE_ASM_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional ASM FLAGS for release" )
set( CMAKE_C_LINK_FLAGS "$link_flags" CACHE STRING "LDFLAGS" )
set( CMAKE_CXX_LINK_FLAGS "$link_flags" CACHE STRING "LDFLAGS" )
set( CMAKE_FIND_ROOT_PATH $work/sysroot $work/native $work/hosttools )
set( CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY )
set( CMAKE_PROGRAM_PATH "/" )
set( CMAKE_SYSROOT "$work/sysroot" )
set( CMAKE_INSTALL_RPATH  )
set( CMAKE_BUILD_RPATH_USE_ORIGIN ON )
set( CMAKE_LIBRARY_PATH /usr/lib /lib )
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
TOOLCHAIN
}

# cmake_do_configure: OECMAKE_GENERATOR_ARGS (Ninja by default), OECMAKE_ARGS with the folders
# relative to the prefix, the recipe's EXTRA_OECMAKE, and -Wno-dev.
yocto_args=(-G Ninja -DCMAKE_MAKE_PROGRAM=ninja
  -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin
  -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec
  -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com
  -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib
  -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share
  -DPYTHON_EXECUTABLE:PATH=python3 -DPython_EXECUTABLE:PATH=python3
  -DPython3_EXECUTABLE:PATH=python3 -DLIB_SUFFIX= -DCMAKE_INSTALL_SO_NO_EXE=0
  -DCMAKE_TOOLCHAIN_FILE:FILEPATH="$work/yocto/toolchain.cmake" -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1
  -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DFETCHCONTENT_FULLY_DISCONNECTED=ON
  -DCMAKE_EXPORT_COMPILE_COMMANDS:BOOL=ON)
recipe=$source_dir/contrib/meta-crc/recipes-devtools/crc/crc_1.1.0.bb
read -ra recipe_args < <(sed -n 's/^EXTRA_OECMAKE += "\(.*\)"$/\1/p' "$recipe") || true
[ ${#recipe_args[@]} -gt 0 ] || fail "no EXTRA_OECMAKE in $recipe"

# Buildroot's flags for an aarch64 glibc toolchain with its defaults (BR2_OPTIMIZE_2,
# BR2_FORTIFY_SOURCE_1): TARGET_CXXFLAGS from package/Makefile.in.
buildroot_cxxflags="-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -O2 -g0"
buildroot_cxxflags+=" -D_FORTIFY_SOURCE=1"

# The toolchain file Buildroot makes from support/misc/toolchainfile.cmake.in: its own system
# name, whose platform file (support/misc/Buildroot.cmake) stands for Linux; Release; the
# flags; the staging folder as sysroot and find root, programs found on the host.
buildroot_toolchain() {
  cat <<TOOLCHAIN
list(APPEND CMAKE_MODULE_PATH \${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_NAME Buildroot)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_FLAGS_DEBUG "" CACHE STRING "Debug CFLAGS")
set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
set(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")
set(CMAKE_C_FLAGS "$buildroot_cxxflags" CACHE STRING "Buildroot CFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for executables")
set(CMAKE_SHARED_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for shared libraries")
set(CMAKE_MODULE_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for module libraries")
set(CMAKE_INSTALL_SO_NO_EXE 0)
set(CMAKE_PROGRAM_PATH "$buildroot_bin")
set(CMAKE_SYSROOT "$work/sysroot")
set(CMAKE_FIND_ROOT_PATH "$work/sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "$work/sysroot")
set(CMAKE_C_COMPILER "$buildroot_bin/aarch64-buildroot-linux-gnu-gcc")
set(CMAKE_CXX_FLAGS_DEBUG "" CACHE STRING "Debug CXXFLAGS")
set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
set(CMAKE_CXX_FLAGS "$buildroot_cxxflags" CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_CXX_COMPILER "$buildroot_bin/aarch64-buildroot-linux-gnu-g++")
TOOLCHAIN
}

# inner-cmake-package's configure for a target package (package/pkg-cmake.mk): the Makefile
# generator by default, the toolchain file, its switches, shared libraries unless BR2_STATIC_LIBS,
# and the package's CRC_CONF_OPTS.
buildroot_args=(-G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM=make
  -DCMAKE_TOOLCHAIN_FILE="$work/buildroot/toolchainfile.cmake" -DCMAKE_INSTALL_PREFIX=/usr
  -DCMAKE_INSTALL_RUNSTATEDIR=/run -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF -DBUILD_DOCS=OFF
  -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF
  -DBUILD_SHARED_LIBS=ON)
package_mk=$source_dir/contrib/buildroot/package/crc/crc.mk
read -ra package_args < <(sed -n "s/^CRC_CONF_OPTS = //p" "$package_mk") || true
read -ra package_target_opts < <(sed -n "s/^CRC_INSTALL_TARGET_OPTS = //p" "$package_mk") || true

# The files of a whole install; CONFIG is the build type the export's file is named for, "noconfig"
# where the build system names none.
staged_files="./usr/bin/crc
./usr/include/crc16/crc16.h
./usr/include/crc16/version.h
./usr/lib/cmake/crc16/crc16Config-CONFIG.cmake
./usr/lib/cmake/crc16/crc16Config.cmake
./usr/lib/cmake/crc16/crc16ConfigVersion.cmake
./usr/lib/libcrc16.a
./usr/lib/pkgconfig/crc16.pc
./usr/share/doc/crc/README.md
./usr/share/doc/crc/docs/GUIDE.md
./usr/share/doc/crc/docs/LIBRARY.md
./usr/share/doc/crc/examples/check-image
./usr/share/doc/crc/examples/protect-image
./usr/share/man/man1/crc.1"
# What the tool's users need, on a board too: Buildroot's target install.
target_files="./usr/bin/crc
./usr/share/doc/crc/README.md
./usr/share/doc/crc/docs/GUIDE.md
./usr/share/doc/crc/examples/check-image
./usr/share/doc/crc/examples/protect-image
./usr/share/man/man1/crc.1"

# configure NAME ARGUMENTS...: configures crc in NAME's build folder, the log in NAME.log.
configure() {
  local name=$1
  shift
  mkdir -p "$work/$name/build"
  (cd "$work/$name/build" && cmake "$source_dir" "$@") >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: configure failed"; }
}

# build NAME COMMAND...: runs one build or install step of NAME, its output added to the log.
build() {
  local name=$1
  shift
  "$@" >>"$work/$name.log" 2>&1 || { tail -30 "$work/$name.log"; fail "$name: $* failed"; }
}

# check_files NAME FOLDER EXPECTED: FOLDER of NAME holds the files EXPECTED lists and no others.
check_files() {
  [ "$(cd "$2" && find . -type f | sort)" = "$3" ] ||
    fail "$1 installed in $(basename "$2"): $(cd "$2" && find . -type f | sort | xargs)"
}

# check_stage NAME FILES: the staged files, the ELF machine, the man page's paths, fortification
# from the distribution's flags alone, the binary at work, and the libraries it needs loaded.
check_stage() {
  local stage=$work/$1/stage
  check_files "$1" "$stage" "$2"
  arch=$(bash "$source_dir/tests/packaging/elf_architecture.sh" "$stage/usr/bin/crc") || fail "$1: $arch"
  [ "$arch" = arm64 ] || fail "$1: crc is built for $arch"
  grep -qF /usr/share/doc/crc/README.md "$stage/usr/share/man/man1/crc.1" ||
    fail "$1: the man page does not name /usr/share/doc/crc/README.md"
  ! grep -n 'redefined' "$work/$1.log" || fail "$1: a macro the flags define is defined again"
  # Fortified calls go through the C library's checking entries (__printf_chk, __open64_2 ...).
  symbols=$(aarch64-linux-gnu-readelf --dyn-syms -W "$stage/usr/bin/crc")
  grep -qE ' __[a-z0-9_]+_(chk|2)@' <<<"$symbols" ||
    fail "$1: crc calls no fortified entry of the C library"
  bash "$source_dir/tests/packaging/installed_crc_cases.sh" qemu-aarch64-static -L /usr/aarch64-linux-gnu \
    "$stage/usr/bin/crc" >/dev/null || fail "$1: the staged crc under qemu"
  # The dynamic loader aside, which a program may name as well.
  needed=$(aarch64-linux-gnu-readelf -d "$stage/usr/bin/crc" |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | grep -v '^ld-linux' | xargs)
  [ "$needed" = libc.so.6 ] || fail "$1: crc needs '$needed', not the C library alone"
  echo "$1: configured, built and staged; arm64 binary that needs the C library alone, fortified," \
    "appends and checks under qemu"
}

# Yocto: cmake_do_compile builds the target `all` with VERBOSE=1 and CMAKE_BUILD_PARALLEL_LEVEL
# (PARALLEL_MAKE); cmake_do_install runs `cmake --install` with DESTDIR=${D}.
mkdir -p "$work/yocto"
yocto_toolchain >"$work/yocto/toolchain.cmake"
configure yocto "${yocto_args[@]}" "${recipe_args[@]}" -Wno-dev
build yocto env VERBOSE=1 CMAKE_BUILD_PARALLEL_LEVEL=2 \
  cmake --build "$work/yocto/build" --target all --
build yocto env DESTDIR="$work/yocto/stage" VERBOSE=1 cmake --install "$work/yocto/build"
grep -qF -- '-mcpu=cortex-a57+crc' "$work/yocto/build/compile_commands.json" ||
  fail "yocto: the tune flags did not reach the compiler"
# Yocto names no build type: its flags alone, none of a Release build's.
! grep -qE -- '-O3|-DNDEBUG' "$work/yocto/build/compile_commands.json" ||
  fail "yocto: crc added optimization flags of its own to Yocto's"
check_stage yocto "${staged_files/CONFIG/noconfig}"

# Buildroot: the build step `cmake --build -j$(PARALLEL_JOBS)`, then `cmake --install` into
# staging (CRC_INSTALL_STAGING) and into the target folder, each with its DESTDIR.
mkdir -p "$work/buildroot/Platform"
buildroot_toolchain >"$work/buildroot/toolchainfile.cmake"
# shellcheck disable=SC2016 # CMake's variable, written as it is
printf '%s\n' 'set(CMAKE_SYSTEM_NAME Linux)' 'set(CMAKE_SYSTEM ${CMAKE_SYSTEM_NAME})' \
  'include(Platform/Linux)' >"$work/buildroot/Platform/Buildroot.cmake"
configure buildroot "${buildroot_args[@]}" "${package_args[@]}"
build buildroot cmake --build "$work/buildroot/build" -j2
build buildroot env DESTDIR="$work/buildroot/staging" cmake --install "$work/buildroot/build"
build buildroot env DESTDIR="$work/buildroot/stage" cmake --install "$work/buildroot/build" \
  "${package_target_opts[@]}"
check_files buildroot "$work/buildroot/staging" "${staged_files/CONFIG/release}"
check_stage buildroot "$target_files"

# The build's own _FORTIFY_SOURCE=2 in a Release build, left out where the flags name
# _FORTIFY_SOURCE: a distribution's other level, or -U_FORTIFY_SOURCE to turn it off.
while IFS='|' read -r flags release_flags expected; do
  mkdir -p "$work/fortify"
  (cd "$work/fortify" && rm -rf ./* && cmake "$source_dir" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$release_flags") \
    >"$work/fortify.log" 2>&1 || { cat "$work/fortify.log"; fail "fortify: configure failed"; }
  defines=$(sed -n 's/^CXX_DEFINES = //p' "$work/fortify/CMakeFiles/crc.dir/flags.make")
  got=$(grep -o '_FORTIFY_SOURCE=[0-9]' <<<"$defines" || echo none)
  [ "$got" = "$expected" ] || fail "fortify: CXXFLAGS '$flags', Release '$release_flags': $got"
done <<'ROWS'
|-O3 -DNDEBUG|_FORTIFY_SOURCE=2
-O2 -D_FORTIFY_SOURCE=1|-O3 -DNDEBUG|none
-U_FORTIFY_SOURCE|-O3 -DNDEBUG|none
-O2|-O3 -DNDEBUG -D_FORTIFY_SOURCE=3|none
ROWS
echo "fortify: the build's own level 2 only where the flags name none"

# Buildroot's host build (pkg-cmake.mk, host-cmake-package): HOST_CXXFLAGS and no build type.
# crc adds no optimization, assertion switch or fortification of its own to them.
host_dir=$work/host
configure host -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_FIND_ROOT_PATH="$host_dir" \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=BOTH -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=BOTH \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=BOTH -DCMAKE_INSTALL_PREFIX="$host_dir" \
  -DCMAKE_C_FLAGS="-O2 -I$host_dir/include" -DCMAKE_CXX_FLAGS="-O2 -I$host_dir/include" \
  -DCMAKE_EXE_LINKER_FLAGS="-L$host_dir/lib -Wl,-rpath,$host_dir/lib" \
  -DCMAKE_SHARED_LINKER_FLAGS="-L$host_dir/lib -Wl,-rpath,$host_dir/lib" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF \
  -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF -DBUILD_TESTS=OFF \
  -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON "${package_args[@]}"
host_flags=$(sed -n 's/^CXX_\(FLAGS\|DEFINES\) = //p' "$work/host/build/CMakeFiles/crc.dir/flags.make")
! grep -qE -- '-O3|NDEBUG|_FORTIFY_SOURCE' <<<"$host_flags" ||
  fail "host: crc added flags of its own to Buildroot's: $host_flags"
echo "host: Buildroot's host flags alone"

# Tests on, no emulator: the tests left out with their message, nothing run.
configure tests-on "${yocto_args[@]}" -DBUILD_TESTING=ON -Wno-dev
build tests-on cmake --build "$work/tests-on/build"
grep -qF "crc: tests left out: a cross build runs them only under CMAKE_CROSSCOMPILING_EMULATOR" \
  "$work/tests-on.log" || fail "tests-on: no message that the tests are left out"
! grep -q 'Error running test executable' "$work/tests-on.log" ||
  fail "tests-on: ran a target binary"
tests=$(ctest --test-dir "$work/tests-on/build" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || fail "tests-on: $tests tests registered with no emulator to run them"
echo "tests-on: configured, built, tests left out"
echo "Yocto and Buildroot replays passed"
