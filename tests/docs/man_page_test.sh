#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and renders the man page installed there:
# man warns of nothing; the page names this version, and the README, the user's guide and the
# board scripts where the build installs them, which are there in the staged tree, and the
# guide's sections it sends readers to; the usage text shows as the three lines crc prints.
# Usage: man_page_test.sh BUILD_DIR VERSION DOCDIR MANDIR  (the folders as configured, absolute)
set -euo pipefail
build=$1
version=$2
docdir=$3
mandir=$4
fail() { echo "FAIL: $*"; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" >/dev/null
page=$stage$mandir/man1/crc.1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
# Justified and wrapped lines are read back as one run of words.
text=$(MANWIDTH=250 man -l "$page" 2>/dev/null | tr -s " \n" "  ")
readme=$docdir/README.md
[ -f "$stage$readme" ] || fail "no README installed at $readme"
grep -qF "$readme" <<<"$text" || fail "the page does not name $readme"
grep -qE "crc $version( |$)" <<<"$text" || fail "the page does not name version $version"
examples=$docdir/examples
grep -qF "$examples" <<<"$text" || fail "the page does not name $examples"
for example in protect-image check-image; do
  [ -x "$stage$examples/$example" ] || fail "no executable $examples/$example"
  grep -qF "($example)" <<<"$text" || fail "the page does not name $example"
done
usage=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed 's/^ *//' | grep -A2 -xF 'crc [-a | -c] filename\r\n')
[ "$usage" = 'crc [-a | -c] filename\r\n
-a: add crc\r\n
-c: check crc\r\n' ] || fail "the usage text renders as: $usage"
# The sections the page sends readers to are there: the README's file format, the guide's parts.
grep -qF '"File format"' <<<"$text" || fail "the page does not name the README's 'File format'"
grep -qxF "## File format" "$stage$readme" || fail "the README has no section 'File format'"
guide=$docdir/docs/GUIDE.md
[ -f "$stage$guide" ] || fail "no user's guide installed at $guide"
grep -qF "$guide" <<<"$text" || fail "the page does not name $guide"
for section in "Using crc in scripts" "In your build" "Checking the trailer in your own code" \
  "Other tools"; do
  grep -qF "\"$section\"" <<<"$text" || fail "the page does not name the section '$section'"
  grep -qxF "## $section" "$stage$guide" || fail "the guide has no section '$section'"
done
echo "man page: no warnings; names version $version, $readme, $guide and $examples; usage in" \
  "three lines"
