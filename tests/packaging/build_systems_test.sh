#!/usr/bin/env bash
# Replays how Yocto's cmake class and Buildroot's cmake-package build crc, with no bitbake or
# Buildroot (both need downloads): compilers that call themselves by those build systems'
# triplets around Debian's aarch64 cross compiler, the toolchain file, cache arguments and
# environment each hands CMake, the recipe's own options, and the install staged under DESTDIR
# with its prefix. Each row checks the staged files, the binary's ELF machine, the man page's
# paths, and `crc -a` and `-c` under qemu. A last row leaves the tests on with no emulator, as
# Yocto's class does: crc configures with a warning for the triplet Debian has no name for,
# builds, and leaves the tests out with its message.
# Usage: tests/packaging/build_systems_test.sh (needs g++-aarch64-linux-gnu and qemu-user-static)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wrapper compilers: report their own triplet, and build with Debian's cross compiler.
mkdir "$work/bin"
for triplet in aarch64-poky-linux aarch64-buildroot-linux-gnu; do
  for tool in gcc g++; do
    cat >"$work/bin/$triplet-$tool" <<WRAPPER
#!/bin/sh
for argument; do
  case \$argument in -dumpmachine) echo $triplet; exit 0 ;; esac
done
exec aarch64-linux-gnu-$tool "\$@"
WRAPPER
    chmod +x "$work/bin/$triplet-$tool"
  done
done
export PATH="$work/bin:$PATH"

# toolchain_file TRIPLET: a cross toolchain file as both build systems write one: the system,
# the processor, the compilers by their triplet, and a find root that never looks at the host.
toolchain_file() {
  cat <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER $1-gcc)
set(CMAKE_CXX_COMPILER $1-g++)
set(CMAKE_C_FLAGS "-O2 -pipe" CACHE STRING "CFLAGS")
set(CMAKE_CXX_FLAGS "-O2 -pipe" CACHE STRING "CXXFLAGS")
set(CMAKE_FIND_ROOT_PATH $work/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
}
mkdir "$work/sysroot"

# Yocto's cmake class: its install folders relative to the prefix, its switches, and the
# recipe's EXTRA_OECMAKE; installed with `cmake --build --target install` and DESTDIR=${D}.
yocto_args="-DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin
  -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec
  -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com
  -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib
  -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share
  -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1
  -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DFETCHCONTENT_FULLY_DISCONNECTED=ON"
recipe_args=$(sed -n 's/^EXTRA_OECMAKE = "\(.*\)"$/\1/p' "$source_dir/contrib/yocto/crc_1.1.0.bb")
# Buildroot's cmake-package: its switches, the package's CRC_CONF_OPTS, and `make install/fast`
# with DESTDIR=$(TARGET_DIR).
buildroot_args="-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF
  -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF -DBUILD_TESTS=OFF
  -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release"
package_args=$(sed -n 's/^CRC_CONF_OPTS = //p' "$source_dir/contrib/buildroot/package/crc/crc.mk")
[ -n "$recipe_args" ] && [ -n "$package_args" ] || fail "no options read from contrib/"

staged_files="./usr/bin/crc
./usr/include/crc16/crc16.h
./usr/include/crc16/version.h
./usr/lib/cmake/crc16/crc16Config-release.cmake
./usr/lib/cmake/crc16/crc16Config.cmake
./usr/lib/cmake/crc16/crc16ConfigVersion.cmake
./usr/lib/libcrc16.a
./usr/lib/pkgconfig/crc16.pc
./usr/share/doc/crc/README.md
./usr/share/doc/crc/changelog.gz
./usr/share/doc/crc/copyright
./usr/share/doc/crc/examples/check-image
./usr/share/doc/crc/examples/protect-image
./usr/share/man/man1/crc.1.gz"

# row NAME TRIPLET INSTALL ARGUMENTS...: configure, build and stage crc as NAME does.
row() {
  local name=$1 triplet=$2 install=$3 build=$work/$1/build stage=$work/$1/stage
  shift 3
  mkdir -p "$build"
  toolchain_file "$triplet" >"$work/$name/toolchain.cmake"
  (cd "$build" && cmake "$source_dir" -DCMAKE_TOOLCHAIN_FILE="$work/$name/toolchain.cmake" "$@") \
    >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name: configure failed"; }
  cmake --build "$build" -j2 >>"$work/$name.log" 2>&1 || { tail -30 "$work/$name.log"; fail "$name: build failed"; }
  case $install in
    cmake-install-target) DESTDIR=$stage cmake --build "$build" --target install ;;
    make-install-fast) make -C "$build" DESTDIR="$stage" install/fast ;;
  esac >>"$work/$name.log" 2>&1 || { tail -30 "$work/$name.log"; fail "$name: install failed"; }
}

# check_stage NAME: the staged files, the ELF machine, the man page's paths, and the binary at work.
check_stage() {
  local stage=$work/$1/stage
  [ "$(cd "$stage" && find . -type f | sort)" = "$staged_files" ] ||
    fail "$1 staged: $(cd "$stage" && find . -type f | sort | xargs)"
  arch=$(bash "$source_dir/tests/packaging/elf_architecture.sh" "$stage/usr/bin/crc") || fail "$1: $arch"
  [ "$arch" = arm64 ] || fail "$1: crc is built for $arch"
  zcat "$stage/usr/share/man/man1/crc.1.gz" | grep -qF /usr/share/doc/crc/README.md ||
    fail "$1: the man page does not name /usr/share/doc/crc/README.md"
  bash "$source_dir/tests/packaging/installed_crc_cases.sh" qemu-aarch64-static -L /usr/aarch64-linux-gnu \
    "$stage/usr/bin/crc" >/dev/null || fail "$1: the staged crc under qemu"
  echo "$1: configured, built and staged; arm64 binary appends and checks under qemu"
}

# shellcheck disable=SC2086 # the arguments are words
row yocto aarch64-poky-linux cmake-install-target $yocto_args $recipe_args
check_stage yocto
# shellcheck disable=SC2086
row buildroot aarch64-buildroot-linux-gnu make-install-fast $buildroot_args $package_args
check_stage buildroot

# Tests on, no emulator, no package switch: a warning for the triplet, the tests left out.
# shellcheck disable=SC2086
row tests-on aarch64-poky-linux cmake-install-target $yocto_args -DBUILD_TESTING=ON
grep -qF "no Debian architecture known for the triplet 'aarch64-poky-linux'" "$work/tests-on.log" ||
  fail "tests-on: no warning about the triplet"
grep -qF "crc: tests left out: a cross build runs them only under CMAKE_CROSSCOMPILING_EMULATOR" \
  "$work/tests-on.log" || fail "tests-on: no message that the tests are left out"
! grep -q 'Error running test executable' "$work/tests-on.log" || fail "tests-on: ran a target binary"
tests=$(ctest --test-dir "$work/tests-on/build" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || fail "tests-on: $tests tests registered with no emulator to run them"
[ ! -e "$work/tests-on/build/CPackConfig.cmake" ] || fail "tests-on: a package target for an unknown triplet"
echo "tests-on: configured with the warning, built, tests left out"
echo "Yocto and Buildroot replays passed"
