#!/usr/bin/env bash
# Installs the build into a folder of its own and renders the man page installed there: man
# warns of nothing, and the page names this version and the README installed beside it.
# Usage: man_page_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
fail() { echo "FAIL: $*"; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
page=$prefix/share/man/man1/crc.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
# Justified and wrapped lines are read back as one run of words.
text=$(MANWIDTH=250 man -l "$page" 2>/dev/null | tr -s " \n" "  ")
readme=$prefix/share/doc/crc/README.md
[ -f "$readme" ] || fail "no README installed at $readme"
grep -qF "$readme" <<<"$text" || fail "the page does not name $readme"
grep -qE "crc $version( |$)" <<<"$text" || fail "the page does not name version $version"
# The README sections the page sends readers to are there.
for section in "Using crc in scripts" "Checking the trailer in your own code" "Other tools"; do
  grep -qF "\"$section\"" <<<"$text" || fail "the page does not name the section '$section'"
  grep -qxF "## $section" "$readme" || fail "the README has no section '$section'"
done
echo "man page: no warnings; names version $version and $readme"
