#!/usr/bin/env bash
# Debian's own way of building crc, on a copy of the checkout's tracked files: dpkg-buildpackage
# builds the source and binary packages with the build-time tests, lintian finds no warning on
# the .changes, the binary needs the C library alone (and Depends names libc6 alone),
# `DEB_BUILD_OPTIONS=nocheck` builds with no test at all, and the autopkgtests (the installed crc,
# and programs built against the installed library) pass against the built packages (installed
# on this machine for the run and removed after it, so it needs root and a machine without crc's
# packages). Given BUILT, the folder where buildd_root_test.sh kept the binary packages it built
# with their tests, and its log, it checks those and builds the source package alone.
# Usage (as root): tests/packaging/source_package_test.sh [BUILT]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
built=${1:+$(cd "$1" && pwd)}
fail() { echo "FAIL: $*"; exit 1; }
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
# One build job a CPU, as buildd_root_test.sh asks of the build that BUILT comes from.
jobs=$(nproc)

work=$(mktemp -d)
installed_here=no
cleanup() {
  [ "$installed_here" = no ] || dpkg --purge crc libcrc16-dev >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# build NAME [OPTIONS [ARGUMENTS]]: dpkg-buildpackage in a fresh copy, its output kept in NAME.log.
build() {
  local tree=$work/$1/crc-$version
  mkdir -p "$tree"
  git -C "$source_dir" ls-files -z | tar -C "$source_dir" --null -T - -c | tar -x -C "$tree"
  # shellcheck disable=SC2086 # ARGUMENTS are words
  (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs ${2-}" dpkg-buildpackage -us -uc ${3-}) \
    >"$work/$1.log" 2>&1 || { tail -40 "$work/$1.log"; fail "dpkg-buildpackage ($1) failed"; }
}

start=$SECONDS
if [ -n "$built" ]; then
  # The source package alone; the binary packages and their tests are the buildd root's.
  build check "" -S
  cp "$built/"*_"$version"_* "$work/check/"
  cp "$built/build.log" "$work/check.log"
  echo "dpkg-buildpackage -S: built in $((SECONDS - start)) s; the binary packages from $built"
fi
[ -n "$built" ] || build check
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$work/check.log" ||
  fail "the package build ran no tests, or not all passed: $(grep -E 'tests passed|No tests' "$work/check.log")"
! grep -qE 'Test +#[0-9]+: (large_file|append_race|cmake_install|man_page)' "$work/check.log" ||
  fail "the package build ran a large, stress or package test"
grep -qE "cd obj-[^ ]* && make -j$jobs " "$work/check.log" || fail "parallel=$jobs did not reach the build"
[ -n "$built" ] || echo "dpkg-buildpackage: built and tested in $((SECONDS - start)) s"
for changes in "$work/check/crc_${version}"_*.changes; do
  lintian --fail-on warning "$changes" || fail "lintian warns about $changes"
done
echo "lintian --fail-on warning: clean"
deb=$work/check/crc_${version}_${arch}.deb
dpkg-deb -x "$deb" "$work/unpacked"
# The dynamic loader aside, crc loads the C library alone, and dpkg-shlibdeps made Depends of it.
needed=$(readelf -d "$work/unpacked/usr/bin/crc" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  grep -Ev '^ld(64)?[-.]' | xargs)
[ "$needed" = libc.so.6 ] || fail "Debian's crc loads $needed, not libc.so.6 alone"
depends=$(dpkg-deb -f "$deb" Depends)
[ "$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | xargs)" = libc6 ] ||
  fail "Depends is '$depends', not libc6 alone"
echo "readelf -d: NEEDED $needed; Depends: $depends"
cmp -s <(zcat "$work/unpacked/usr/share/doc/crc/changelog.gz") "$source_dir/debian/changelog" ||
  fail "the package's changelog is not debian/changelog"
! dpkg-deb -c "$deb" | grep -qE 'crc16|include/' || fail "crc's package holds the library"
# Each file of /usr/share/doc/crc that the man page names is in the package as named.
named=$(zcat "$work/unpacked/usr/share/man/man1/crc.1.gz" | grep -o '/usr/share/doc/crc/[^ ,]*[^ ,.]' |
  sed 's/\\//g' | sort -u)
for file in $named; do
  [ -e "$work/unpacked$file" ] || fail "the man page names $file, which the package lacks"
done
grep -q README.md <<<"$named" || fail "the man page names no README: $named"
# The library's package: its header, static library, CMake configuration and pkg-config file,
# which names the prefix the package installs to.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dev=$work/check/libcrc16-dev_${version}_${arch}.deb
dpkg-deb -x "$dev" "$work/dev"
for file in usr/include/crc16/crc16.h usr/include/crc16/version.h \
  "usr/lib/$multiarch/libcrc16.a" "usr/lib/$multiarch/cmake/crc16/crc16Config.cmake" \
  "usr/lib/$multiarch/cmake/crc16/crc16ConfigVersion.cmake" "usr/lib/$multiarch/pkgconfig/crc16.pc" \
  usr/share/doc/libcrc16-dev/copyright usr/share/doc/libcrc16-dev/changelog.gz; do
  [ -f "$work/dev/$file" ] || fail "libcrc16-dev lacks /$file"
done
# crc16.pc names the prefix the package installs to, and leads to the package's header and
# library with the unpacked package as the sysroot, as a cross build reads it.
pc_dir=$work/dev/usr/lib/$multiarch/pkgconfig
pc_prefix=$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --variable=prefix crc16)
[ "$pc_prefix" = /usr ] || fail "crc16.pc names the prefix '$pc_prefix', not /usr"
export PKG_CONFIG_SYSROOT_DIR=$work/dev
includedir=$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --variable=includedir crc16)
libdir=$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --variable=libdir crc16)
unset PKG_CONFIG_SYSROOT_DIR
[ -f "$includedir/crc16/crc16.h" ] && [ -f "$libdir/libcrc16.a" ] ||
  fail "crc16.pc leads to $includedir and $libdir, not to the package's header and library"
echo "libcrc16-dev: header, library, CMake configuration and crc16.pc that leads to them"

start=$SECONDS
build nocheck nocheck
grep -q 'BUILD_TESTING=OFF' "$work/nocheck.log" || fail "nocheck configured the tests"
! grep -qiE 'ctest|tests passed' "$work/nocheck.log" || fail "nocheck ran tests"
echo "nocheck: built without tests in $((SECONDS - start)) s"

if dpkg-query -W -f='${Status}' crc libcrc16-dev 2>/dev/null | grep -q 'install ok installed'; then
  echo "crc's packages are installed on this machine: the autopkgtests were left out"
else
  installed_here=yes
  autopkgtest "$work/check/crc_$version.dsc" "$deb" "$work/check/libcrc16-dev_${version}_${arch}.deb" \
    -- null >"$work/autopkgtest.log" 2>&1 ||
    { tail -30 "$work/autopkgtest.log"; fail "autopkgtest failed"; }
  for test in installed-crc library-consumers; do
    grep -qE "^$test +PASS" "$work/autopkgtest.log" ||
      fail "autopkgtest did not pass $test: $(tail -5 "$work/autopkgtest.log")"
  done
  echo "autopkgtest: installed-crc PASS, library-consumers PASS"
fi
echo "the Debian source package: built, tested, linted, nocheck and autopkgtest passed"
