#!/usr/bin/env bash
# examples/protect-image SIGKILLed, with everything it started, just before and just after each of
# its steps (the copy, its mode, crc -a, crc -c, the rename): the protected name still leads to
# what it led to before (nothing, or an older protected image) until the rename, and to the
# whole protected image after it, never to a part; a rerun then protects the image.
# Usage: protect_image_killed_test.sh CRC_BINARY SOURCE_DIR [EMULATOR WORDS...]
set -euo pipefail
crc_binary=$1
source_dir=$(cd "$2" && pwd)
shift 2
launcher=("$@")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
bytes() { od -An -tx1 "$1" 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' || echo missing; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$crc_binary" "$work/bin/crc-under-test"
cp "$source_dir/examples/protect-image" "$work/bin/protect-image"
# Each step's command, on PATH before the real one: it kills the script's whole process group
# when KILL_AT names it, with :before or :after.
for command in cp chmod mv crc; do
  if [ "$command" = crc ]; then
    real="${launcher[*]-} $work/bin/crc-under-test"
    step='crc $1'
  else
    real=$(command -v "$command")
    step=$command
  fi
  cat >"$work/bin/$command" <<SHIM
#!/bin/sh
step="$step"
[ "\$KILL_AT" != "\$step:before" ] || kill -KILL 0
$real "\$@" && status=0 || status=\$?
[ "\$KILL_AT" != "\$step:after" ] || kill -KILL 0
exit \$status
SHIM
done
chmod 755 "$work"/bin/*

cd "$work"
printf abc >raw.bin
new="61 62 63 97 38"
old="6f 6c 64 6f 6c 64 ea 1e"
for step in "cp" "chmod" "crc -a" "crc -c" "mv"; do
  for when in before after; do
    for earlier in missing "$old"; do
      rm -f fw.bin fw.bin.tmp
      [ "$earlier" = missing ] || printf 'oldold\352\036' >fw.bin
      # In a session of its own, so that the kill reaches the script and what it started only.
      status=0
      # Run by a shell of its own, so that bash's note of the kill stays out of the log.
      KILL_AT="$step:$when" PATH="$work/bin:$PATH" sh -c 'setsid -w protect-image raw.bin fw.bin' ||
        status=$?
      row="killed $when $step, fw.bin $([ "$earlier" = missing ] && echo missing || echo old)"
      [ "$status" = 137 ] || fail "$row: protect-image exited $status, not killed"
      expected=$earlier
      [ "$step:$when" != mv:after ] || expected=$new
      [ "$(bytes fw.bin)" = "$expected" ] || fail "$row: fw.bin is $(bytes fw.bin), not $expected"
      [ "$(bytes raw.bin)" = "61 62 63" ] || fail "$row: raw.bin changed"
      PATH="$work/bin:$PATH" protect-image raw.bin fw.bin || fail "$row: the rerun failed"
      [ "$(bytes fw.bin)" = "$new" ] || fail "$row: after the rerun fw.bin is $(bytes fw.bin)"
    done
  done
done
echo "protect-image killed at 5 steps, before and after each, over no image and an old one: $failures failed"
[ "$failures" = 0 ]
