#!/usr/bin/env bash
# `cmake --install` of a build tree into a folder of its own writes nothing into the build tree
# (which an install with sudo would leave root's) and installs the board scripts executable; the
# uninstall script then removes that install and nothing else that is in the folder.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ctest's own log is the one file of the build tree that may change meanwhile.
touch "$work/before-install"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
written=$(find "$build" -newer "$work/before-install" -not -path "$build/Testing/*" | head -5)
[ -z "$written" ] || fail "cmake --install wrote into the build tree: $written"
installed=$(cd "$prefix" && find . -type f | sort | xargs)
for example in protect-image check-image; do
  [ -x "$prefix/share/doc/crc/examples/$example" ] || fail "cmake --install left out executable $example"
done
echo "not crc's" >"$prefix/bin/other"
cmake -D prefix="$prefix" -P "$here/../../cmake/uninstall.cmake" >/dev/null || fail "uninstall failed"
left=$(cd "$prefix" && find . | sort | xargs)
[ "$left" = ". ./bin ./bin/other ./include ./lib ./lib/cmake ./lib/pkgconfig ./share ./share/doc ./share/man ./share/man/man1" ] ||
  fail "after uninstall, the prefix holds: $left (installed: $installed)"
echo "cmake --install: nothing written into the build tree; uninstall removed $installed"
