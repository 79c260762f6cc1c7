#!/usr/bin/env bash
# The cases that an installed crc must pass wherever it was installed (a package, a staged
# install, a board): the trailer appended with its output line, the bytes, a check that passes
# and one that fails with status 250.
# Usage: installed_crc_cases.sh [EMULATOR WORDS...] CRC
set -euo pipefail
crc=("$@")
fail() { echo "FAIL: ${crc[*]}: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf abc >"$work/data"
[ "$("${crc[@]}" -a "$work/data")" = $'crc=9738\r' ] || fail "add mode output"
[ "$(od -An -tx1 "$work/data" | xargs)" = "61 62 63 97 38" ] || fail "trailer bytes"
[ "$("${crc[@]}" -c "$work/data")" = $'crc=9738,crc_file=9738\r' ] || fail "check mode output"
printf 'abc\x97\x39' >"$work/data"
status=0
"${crc[@]}" -c "$work/data" >/dev/null || status=$?
[ "$status" = 250 ] || fail "mismatch status $status"
echo "${crc[*]}: appends and checks"
