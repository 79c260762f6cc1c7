#!/usr/bin/env bash
# The crc16 library as other projects take it, from the manual's own lines: its find_package project
# against an install of the crc16 component that is then moved elsewhere, as an SDK is (the version
# asked for accepted or refused as the version file says); the same project with crc's sources added
# by add_subdirectory under a parent of its own (with its own uninstall target, no GoogleTest, its
# own build type and the compiler's default standard; nothing of crc's in its cache beyond crc's own
# switches, nor in its install); the manual's pkg-config line (on the moved tree with its new place
# as the prefix variable, on an install under another prefix than the one configured, and in
# sysroots as cross builds read them) and its meson project; and its CMake project through
# pkg_check_modules in a sysroot laid out as Buildroot's. Every consumer is the manual's example
# with a main that prints the trailer of "abc" and of four zero bytes, each from a buffer and from a
# file read in pieces, and the version the header gives, as a string and as numbers. Below C++20 the
# header stops with one error, the one that says why, with g++ and clang++ alike. Usage:
# library_consumers_test.sh BUILD_DIR MANUAL VERSION (MANUAL: docs/LIBRARY.md)
set -euo pipefail
build=$(cd "$1" && pwd)
manual=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
version=$3
source_dir=$(dirname "$(dirname "$manual")")
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The consumer's source: the manual's two examples, then a main that prints what they give.
consumer=$work/protect.cpp
{
  bash "$here/../docs/readme_block.sh" library-example "$manual"
  bash "$here/../docs/readme_block.sh" library-pieces "$manual"
  cat <<'MAIN'
#include <string>

int main()
{
    for (const std::string text : {std::string("abc"), std::string(4, '\0')}) {
        std::vector<std::uint8_t> image(text.begin(), text.end());
        protect(image);
        std::FILE* file = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
        std::printf("%02x%02x %04x\n", image[image.size() - 2], image.back(), crc_of_file(file));
        std::fclose(file);
    }
    std::printf("%s %d.%d.%d\n", CRC16_VERSION_STRING, CRC16_VERSION_MAJOR, CRC16_VERSION_MINOR,
                CRC16_VERSION_PATCH);
}
MAIN
} >"$consumer"
expected=$(printf '9738 9738\n5678 5678\n%s %s' "$version" "$version")
cmake_project=$(bash "$here/../docs/readme_block.sh" library-cmake "$manual")
pkg_config_line=$(bash "$here/../docs/readme_block.sh" library-pkg-config "$manual")
cmake_pkg_config_project=$(bash "$here/../docs/readme_block.sh" library-cmake-pkg-config "$manual")
meson_project=$(bash "$here/../docs/readme_block.sh" library-meson "$manual")
asked=$(sed -n 's/^find_package(crc16 \([0-9.]*\) REQUIRED)$/\1/p' <<<"$cmake_project")
[ -n "$asked" ] || fail "the manual's CMake lines ask for no version of crc16: $cmake_project"

# run_consumer WHAT BINARY: the consumer prints what the manual promises.
run_consumer() {
  local out
  out=$("$2" 2>&1) || fail "$1: the consumer failed: $out"
  [ "$out" = "$expected" ] || fail "$1: printed '$out', expected '$expected'"
}
# project FOLDER FILE TEXT: a consumer project, the manual's example in it beside FILE.
project() {
  mkdir -p "$1"
  cp "$consumer" "$1/protect.cpp"
  printf '%s\n' "$3" >"$1/$2"
}

# The library's component alone, then the tool's alone: each leaves the other out, and CMake's
# own record of each install lists what it installed.
installed_at=$work/installed
cmake --install "$build" --component crc16 --prefix "$installed_at" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
includedir=$(sed -n 's/^CMAKE_INSTALL_INCLUDEDIR:PATH=//p' "$build/CMakeCache.txt")
docdir=$(sed -n 's/^CMAKE_INSTALL_DOCDIR:PATH=//p' "$build/CMakeCache.txt")
docdir=${docdir:-share/doc/crc}
# listing FOLDER: the files under FOLDER, the build type's name in the export's file name aside.
listing() {
  (cd "$1" && find . -type f | sed 's/crc16Config-[a-z]*\.cmake$/crc16Config-BUILD_TYPE.cmake/' |
    LC_ALL=C sort | xargs)
}
installed=$(listing "$installed_at")
library=$(printf './%s\n' "$includedir"/crc16/{crc16.h,version.h} "$libdir"/libcrc16.a \
  "$libdir"/cmake/crc16/crc16Config{,-BUILD_TYPE,Version}.cmake "$libdir"/pkgconfig/crc16.pc \
  "$docdir"/docs/LIBRARY.md |
  LC_ALL=C sort | xargs)
[ "$installed" = "$library" ] || fail "the crc16 component installs: $installed, expected $library"
manifest=$build/install_manifest_crc16.txt
recorded=$(sed "s|^$installed_at/|./|" "$manifest" | LC_ALL=C sort | xargs)
[ "$recorded" = "$(cd "$installed_at" && find . -type f | LC_ALL=C sort | xargs)" ] ||
  fail "$manifest records: $(cat "$manifest")"
cmake --install "$build" --component crc --prefix "$work/tool" >/dev/null
tool=$(listing "$work/tool")
[[ $tool == *./bin/crc* && $tool != *crc16* && $tool != *LIBRARY.md* ]] ||
  fail "the crc component installs: $tool"

# find_package reads the install where it has been moved to.
prefix=$work/moved
mv "$installed_at" "$prefix"

# find_package: the manual's project as it stands, and asking for other versions. The version
# file accepts the same major version up to this one and nothing else, an older major version
# neither.
IFS=. read -r major minor _ <<<"$version"
while read -r asking verdict; do
  folder=$work/find_$asking
  project "$folder" CMakeLists.txt \
    "${cmake_project/"find_package(crc16 $asked REQUIRED)"/"find_package(crc16 $asking REQUIRED)"}"
  if cmake -S "$folder" -B "$folder/build" -DCMAKE_PREFIX_PATH="$prefix" >"$folder/log" 2>&1; then
    [ "$verdict" = accepted ] || fail "find_package(crc16 $asking) accepted $version"
    if [ "$verdict" = accepted ]; then
      cmake --build "$folder/build" >>"$folder/log" 2>&1 ||
        fail "find_package(crc16 $asking): $(tail -5 "$folder/log")"
      run_consumer "find_package(crc16 $asking)" "$folder/build/protect"
    fi
  else
    [ "$verdict" = refused ] ||
      fail "find_package(crc16 $asking) refused $version: $(tail -5 "$folder/log")"
    grep -q "crc16Config.cmake, version: $version\$" "$folder/log" ||
      fail "find_package(crc16 $asking) failed for another reason: $(tail -5 "$folder/log")"
  fi
done <<ROWS
$asked accepted
$major.0 accepted
$major.$minor accepted
$major.$((minor + 1)) refused
$((major + 1)).0 refused
$((major - 1)).9 refused
ROWS

# add_subdirectory: the manual's project with crc's sources in place of find_package, under a
# parent with an uninstall target of its own and no GoogleTest, without a build type and with its
# own. Its cache must be what it is without crc, but for crc's own switches and the names
# project() gives; the one with a build type is built, run and installed.
parent=$work/parent
bare=$(printf '%s\n' "$cmake_project" | sed -n '/^cmake_minimum_required\|^project/p')
own="add_custom_target(uninstall COMMAND true)"
with_crc=${cmake_project/"find_package(crc16 $asked REQUIRED)"/"$own
add_subdirectory(\"$source_dir\" crc)"}
# cache_of TEXT BUILD_TYPE: configures the parent TEXT and prints its cache's entries.
cache_of() {
  rm -rf "$parent"
  project "$parent" CMakeLists.txt "$1"
  cmake -S "$parent" -B "$parent/build" -DCMAKE_BUILD_TYPE="$2" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/parent.log" 2>&1 ||
    fail "add_subdirectory, build type '$2': $(grep -m5 -A3 'CMake Error' "$work/parent.log")"
  grep -v '^#\|^//\|^$' "$parent/build/CMakeCache.txt" | sort
}
for build_type in "" Debug; do
  cache_of "$bare
$own" "$build_type" >"$work/bare_cache"
  cache_of "$with_crc
install(TARGETS protect)" "$build_type" >"$work/parent_cache"
  # CMake's own count of the project's folders aside.
  leaked=$(comm -3 "$work/bare_cache" "$work/parent_cache" | sed 's/^\t//' |
    grep -Ev '^((CRC|crc)_|CMAKE_NUMBER_OF_MAKEFILES:INTERNAL=)' || true)
  [ -z "$leaked" ] ||
    fail "add_subdirectory, build type '$build_type', changed the parent's cache: $leaked"
done
if cmake --build "$parent/build" -j2 >>"$work/parent.log" 2>&1; then
  run_consumer "add_subdirectory" "$parent/build/protect"
  cmake --install "$parent/build" --prefix "$work/parent_install" >/dev/null
  parent_installed=$(cd "$work/parent_install" && find . -type f | xargs)
  [ "$parent_installed" = "./bin/protect" ] || fail "the parent's install holds: $parent_installed"
else
  fail "add_subdirectory: $(grep -m5 -i error "$work/parent.log" || tail -5 "$work/parent.log")"
fi

# pkg-config, with the manual's line: on the moved install with its new place as the prefix variable
# (pkgconf's --define-prefix would guess it wrong below a multiarch libdir); on an install under
# another prefix than the configured one; in a sysroot, the library staged under DESTDIR for /usr,
# where pkg-config finds it through PKG_CONFIG_SYSROOT_DIR; and in a sysroot laid out as
# Buildroot's, whose search path goes through host/bin/.. and so names the sysroot otherwise than
# PKG_CONFIG_SYSROOT_DIR does. Neither sysroot may come in front a second time.
elsewhere=$work/elsewhere
cmake --install "$build" --component crc16 --prefix "$elsewhere" >/dev/null
sysroot=$work/sysroot
DESTDIR=$sysroot cmake --install "$build" --component crc16 --prefix /usr >/dev/null
buildroot_host=$work/buildroot/host
buildroot_staging=$buildroot_host/aarch64-buildroot-linux-gnu/sysroot
mkdir -p "$buildroot_host/bin"
DESTDIR=$buildroot_staging cmake --install "$build" --component crc16 --prefix /usr >/dev/null
buildroot_pc_path=$buildroot_host/bin/../aarch64-buildroot-linux-gnu/sysroot/usr/$libdir/pkgconfig
while read -r what pc_path pc_sysroot options; do
  (
    failures=0
    cd "$work"
    rm -f protect
    export PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_PATH=
    [ "$pc_sysroot" = - ] || export PKG_CONFIG_SYSROOT_DIR=$pc_sysroot
    line=$pkg_config_line
    if [ "$options" = - ]; then options=; else line=${line//pkg-config /pkg-config $options }; fi
    if sh -c "$line" >"$work/pkg-config.log" 2>&1; then
      run_consumer "pkg-config, $what" "$work/protect"
    else
      fail "pkg-config line, $what: $(tail -5 "$work/pkg-config.log")" \
        "(pkg-config gives: $(pkg-config ${options:+"$options"} --cflags --libs crc16))"
    fi
    exit "$failures"
  ) || failures=$((failures + $?))
done <<ROWS
moved $prefix/$libdir/pkgconfig - --define-variable=prefix=$prefix
elsewhere $elsewhere/$libdir/pkgconfig - -
sysroot $sysroot/usr/$libdir/pkgconfig $sysroot -
buildroot $buildroot_pc_path $buildroot_staging -
ROWS

# CMake through pkg_check_modules, with the manual's project, in the sysroot laid out as
# Buildroot's: its imported target must lead to the staged header and library.
folder=$work/cmake_pkg_config
project "$folder" CMakeLists.txt "$cmake_pkg_config_project"
if PKG_CONFIG_LIBDIR=$buildroot_pc_path PKG_CONFIG_PATH='' PKG_CONFIG_SYSROOT_DIR=$buildroot_staging \
  cmake -S "$folder" -B "$folder/build" >"$folder/log" 2>&1 &&
  cmake --build "$folder/build" >>"$folder/log" 2>&1; then
  run_consumer "pkg_check_modules in Buildroot's sysroot" "$folder/build/protect"
else
  fail "pkg_check_modules in Buildroot's sysroot: $(grep -m5 -A3 'Error' "$folder/log" ||
    tail -5 "$folder/log")"
fi
export PKG_CONFIG_PATH=$elsewhere/$libdir/pkgconfig

# Firmware without the C++ runtime: built with -fno-exceptions -fno-rtti and linked by the C
# compiler's driver, which adds no C++ runtime, so the link fails if the library needs it.
firmware=$work/firmware
mkdir -p "$firmware"
cat >"$firmware/main.cpp" <<'FIRMWARE'
#include <crc16/crc16.h>

#include <cstdio>

int main()
{
    const auto* abc = reinterpret_cast<const std::uint8_t*>("abc");
    std::printf("%04x\n", crc::crc16(abc, 3));
}
FIRMWARE
# shellcheck disable=SC2046 # pkg-config's flags are words
if g++ -std=c++20 -fno-exceptions -fno-rtti -c -o "$firmware/main.o" "$firmware/main.cpp" \
  $(pkg-config --cflags crc16) >"$firmware/log" 2>&1 &&
  gcc -o "$firmware/firmware" "$firmware/main.o" $(pkg-config --libs crc16) >>"$firmware/log" 2>&1; then
  printed=$("$firmware/firmware" 2>&1) || fail "firmware: the program failed: $printed"
  [ "$printed" = 9738 ] || fail "firmware: printed '$printed' for abc, expected 9738"
else
  fail "firmware without the C++ runtime: $(cat "$firmware/log")"
fi

# meson, with the manual's project as it stands, through pkg-config on the install under
# another prefix.
if command -v meson >/dev/null; then
  folder=$work/meson
  project "$folder" meson.build "$meson_project"
  if meson setup "$folder/build" "$folder" >"$folder/log" 2>&1 &&
    meson compile -C "$folder/build" >>"$folder/log" 2>&1; then
    run_consumer "meson" "$folder/build/protect"
  else
    fail "meson: $(grep -m5 -i error "$folder/log" || tail -5 "$folder/log")"
  fi
else
  echo "meson is not installed: the meson project was left out"
fi

# Below C++20 the header stops with the one error that says why, with nothing after it: a source
# that includes it alone, with each compiler there is at -std=c++17, and with g++'s own default
# where that is older.
echo '#include <crc16/crc16.h>' >"$work/include_only.cpp"
default_standard=$(g++ -x c++ -dM -E /dev/null | sed -n 's/#define __cplusplus \([0-9]*\)L/\1/p')
while read -r compiler standard; do
  if ! command -v "$compiler" >/dev/null; then
    echo "$compiler is not installed: its build below C++20 was left out"
    continue
  fi
  [ "$standard" != default ] || [ "$default_standard" -lt 202002 ] || continue
  flags=$(pkg-config --cflags crc16)
  [ "$standard" = default ] || flags+=" -std=$standard"
  if out=$($compiler -c -o /dev/null $flags "$work/include_only.cpp" 2>&1); then
    fail "$compiler $standard: the header builds below C++20"
  elif [ "$(grep -c 'error:' <<<"$out")" != 1 ] ||
    ! grep -q 'error:.*crc16/crc16.h needs C++20 (-std=c++20 or later)' <<<"$out"; then
    fail "$compiler $standard: below C++20 the header prints: $out"
  fi
done <<ROWS
g++ c++17
clang++ c++17
g++ default
ROWS

[ "$failures" = 0 ] || exit 1
echo "crc16 consumers: find_package, add_subdirectory, pkg-config (moved, under another" \
  "prefix and in two sysroots), pkg_check_modules in a Buildroot sysroot and meson all print" \
  "$expected; below C++20, one error" | xargs
