#!/usr/bin/env bash
# `cmake --install` into a folder of its own installs the board scripts executable and records in
# CMake's install_manifest.txt exactly the files it put there, so that removing what the manifest
# lists removes that install and nothing else that is in the folder.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sed 's|^\.||' | sort)
listed=$(sed "s|^$prefix||" "$build/install_manifest.txt" | sort)
[ "$installed" = "$listed" ] ||
  fail "install_manifest.txt does not list what was installed: $(diff <(echo "$installed") <(echo "$listed"))"
for example in protect-image check-image; do
  [ -x "$prefix/share/doc/crc/examples/$example" ] || fail "cmake --install left out executable $example"
done
echo "not crc's" >"$prefix/bin/other"
xargs -r -d '\n' rm -- <"$build/install_manifest.txt"
left=$(cd "$prefix" && find . -type f | sort | xargs)
[ "$left" = "./bin/other" ] || fail "after removing the manifest's files, the prefix holds: $left"
echo "cmake --install: $(echo "$installed" | wc -l) files, each in install_manifest.txt; removing them left the rest"
