#!/usr/bin/env bash
# The user's guide's Makefile rule and CMake post-build step, as they stand, in a small project
# each: the protected copy checks and the image is left as it was; a crc that fails stops the build
# with no protected file written.
# Usage: readme_build_rules_test.sh CRC_BINARY GUIDE [EMULATOR WORDS...]
set -euo pipefail
crc_binary=$1
guide=$2
shift 2
launcher=("$@")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/failing-bin"
printf '#!/bin/sh\nexec %s %s "$@"\n' "${launcher[*]-}" "$crc_binary" >"$work/bin/crc"
# A crc that fails as a full disk makes it fail.
printf '#!/bin/sh\necho "file write error!\\r"\nexit 248\n' >"$work/failing-bin/crc"
chmod +x "$work/bin/crc" "$work/failing-bin/crc"
bytes() { od -An -tx1 "$1" | xargs; }

# The Makefile rule, on an image it protects, an image too short for a trailer, and a failing crc.
mkdir "$work/make"
bash "$here/readme_block.sh" makefile "$guide" >"$work/make/Makefile"
cd "$work/make"
printf abc >firmware.bin
PATH="$work/bin:$PATH" make -s >/dev/null || fail "make failed on a good image"
[ "$(bytes firmware.crc.bin)" = "61 62 63 97 38" ] || fail "make wrote $(bytes firmware.crc.bin)"
[ "$(bytes firmware.bin)" = "61 62 63" ] || fail "make changed firmware.bin"
for case in short failing; do
  rm -f firmware.crc.bin
  path=$work/bin
  case $case in
    short) printf x >firmware.bin ;;
    failing) printf abc >firmware.bin && path=$work/failing-bin ;;
  esac
  ! PATH="$path:$PATH" make -s >/dev/null 2>&1 || fail "make passed with $case crc -a"
  [ -z "$(ls | grep -v -x -e Makefile -e firmware.bin)" ] || fail "make left files with $case: $(ls)"
done
echo "Makefile rule: protects a copy; a failed crc -a fails make and leaves no file"

# The CMake step, after an executable that stands for the image.
mkdir "$work/cmake"
cd "$work/cmake"
printf 'int main(void) { return 0; }\n' >firmware.c
{
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(image C)\nadd_executable(firmware firmware.c)\n'
  bash "$here/readme_block.sh" cmake-post-build "$guide"
} >CMakeLists.txt
cmake -S . -B good >/dev/null
PATH="$work/bin:$PATH" cmake --build good >/dev/null || fail "cmake --build failed with a working crc"
cmp -s <(head -c -2 good/firmware.crc.bin) good/firmware || fail "the protected copy is not firmware + 2 bytes"
PATH="$work/bin:$PATH" crc -c good/firmware.crc.bin >/dev/null || fail "the protected copy does not check"
cmake -S . -B bad >/dev/null
! PATH="$work/failing-bin:$PATH" cmake --build bad >/dev/null 2>&1 || fail "cmake --build passed with a failing crc"
[ ! -e bad/firmware.crc.bin ] || fail "a failed crc -a left bad/firmware.crc.bin"
echo "CMake post-build step: protects a copy; a failed crc -a fails the build and writes no file"
