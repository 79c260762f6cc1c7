#!/usr/bin/env bash
# Installs the build into a folder of its own and renders the man page installed there: man
# warns of nothing; the page names this version, and the README and the board scripts installed
# beside it; the usage text shows as the three lines crc prints.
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
examples=$prefix/share/doc/crc/examples
grep -qF "$examples" <<<"$text" || fail "the page does not name $examples"
for example in protect-image check-image; do
  [ -x "$examples/$example" ] || fail "no executable $examples/$example"
  grep -qF "($example)" <<<"$text" || fail "the page does not name $example"
done
usage=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed 's/^ *//' | grep -A2 -xF 'crc [-a | -c] filename\r\n')
[ "$usage" = 'crc [-a | -c] filename\r\n
-a: add crc\r\n
-c: check crc\r\n' ] || fail "the usage text renders as: $usage"
# The README sections the page sends readers to are there.
for section in "Using crc in scripts" "Checking the trailer in your own code" "Other tools"; do
  grep -qF "\"$section\"" <<<"$text" || fail "the page does not name the section '$section'"
  grep -qxF "## $section" "$readme" || fail "the README has no section '$section'"
done
echo "man page: no warnings; names version $version, $readme and $examples; usage in three lines"
