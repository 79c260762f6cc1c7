#!/usr/bin/env bash
# Runs the README's shell examples exactly as they stand against the built crc: the build-side
# and board-side scripts under dash and under BusyBox's sh with BusyBox's own commands, on raw,
# protected, corrupted, read-only (by file mode, and on a read-only mount) and missing images;
# and the srec_cat and crcmod lines when those tools are installed.
# Usage: readme_examples_test.sh CRC_BINARY README [EMULATOR WORDS...]
set -euo pipefail
crc_binary=$1
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
launcher=("$@")
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Everything lives in one folder that the unprivileged user can reach.
work=$(mktemp -d)
mounted=()
cleanup() {
  for mount_point in ${mounted[@]+"${mounted[@]}"}; do
    umount "$mount_point" || umount -l "$mount_point" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/images"
# crc on PATH, started through the emulator when the tests run a cross-built program.
cp "$crc_binary" "$work/bin/crc-under-test"
printf '#!/bin/sh\nexec %s %s "$@"\n' "${launcher[*]-}" "$work/bin/crc-under-test" >"$work/bin/crc"
for example in protect-image check-image; do
  bash "$here/readme_block.sh" "$example" "$readme" >"$work/bin/$example"
done
chmod 755 "$work"/bin/*

# As root, file modes do not bind, so the examples run as the user nobody, as on a board where
# the image belongs to someone else.
user=(env)
if [ "$(id -u)" = 0 ]; then
  user=(setpriv --reuid=65534 --regid=65534 --clear-groups env)
  chown 65534:65534 "$work/images"
fi

# run EXPECTED_STATUS EXPECTED_OUTPUT SCRIPT ARGS...: runs the README's SCRIPT with the shell of
# this round, as the user, in this round's images folder; the output is matched as a shell
# pattern.
run() {
  local expected_status=$1 expected_out=$2 script=$3 status=0 out
  shift 3
  out=$("${user[@]}" PATH="$path" "${shell[@]}" "$work/bin/$script" "$@" 2>&1) || status=$?
  [ "$status" = "$expected_status" ] ||
    fail "${shell[*]} $script $*: status $status, expected $expected_status ($out)"
  [[ $out == $expected_out ]] || fail "${shell[*]} $script $*: printed '$out', expected '$expected_out'"
}
# make_image NAME BYTES [MODE]: an image that the user owns, or a read-only one.
make_image() {
  printf "$2" >"$1"
  [ "$(id -u)" != 0 ] || chown 65534:65534 "$1"
  chmod "${3-644}" "$1"
}
bytes() { od -An -tx1 "$1" | xargs; }

# A folder mounted read-only over images the user owns and could otherwise write: the case where
# file modes say "writable" and the storage refuses. Needs root; left out where it cannot be made.
read_only_mount() {
  local source=$1 target=$2
  mkdir -p "$target"
  if [ "$(id -u)" = 0 ] && mount --bind "$source" "$target" 2>/dev/null; then
    mounted+=("$PWD/$target")
    mount -o remount,bind,ro "$target" 2>/dev/null && return 0
  fi
  return 1
}

# The shells: dash, and BusyBox's sh with BusyBox's commands ahead of the system's, as on a board.
rounds=(dash)
if command -v busybox >/dev/null; then
  mkdir "$work/busybox"
  busybox --install -s "$work/busybox"
  rounds+=(busybox)
else
  echo "busybox not installed: the scripts ran under dash only"
fi

for round in "${rounds[@]}"; do
  case $round in
    dash) shell=(dash) path="$work/bin:/usr/bin:/bin" ;;
    busybox) shell=(busybox sh) path="$work/bin:$work/busybox:/usr/bin:/bin" ;;
  esac
  mkdir "$work/images/$round"
  [ "$(id -u)" != 0 ] || chown 65534:65534 "$work/images/$round"
  cd "$work/images/$round"

  # Build side: the raw image is never touched, the result checks, and a rerun changes nothing;
  # a raw image the user may not write is protected all the same.
  make_image raw.bin 'abc'
  make_image raw-ro.bin 'abc' 444
  for attempt in first rerun; do
    run 0 "" protect-image raw.bin fw.bin
    [ "$(bytes fw.bin)" = "61 62 63 97 38" ] || fail "protect-image, $attempt: fw.bin is $(bytes fw.bin)"
    [ "$(bytes raw.bin)" = "61 62 63" ] || fail "protect-image, $attempt: raw image changed"
  done
  run 0 "" protect-image raw-ro.bin fw-ro.bin
  [ "$(bytes fw-ro.bin)" = "61 62 63 97 38" ] || fail "protect-image on a 0444 image: $(bytes fw-ro.bin)"
  # A failure says why, with crc's own status, and leaves nothing behind.
  make_image tiny.bin 'x'
  run 1 "*missing.bin*" protect-image missing.bin out.bin
  run 251 "protect-image: crc -a on a copy of tiny.bin: file length error!" \
    protect-image tiny.bin out.bin
  [ ! -e out.bin ] && [ ! -e out.bin.tmp ] || fail "protect-image left a file behind"

  # Board side: intact, corrupt, and not checkable, whatever the image's permissions.
  make_image protected.bin 'abc\227\070'
  make_image corrupted.bin 'abc\227\071'
  make_image protected-ro.bin 'abc\227\070' 444
  make_image corrupted-ro.bin 'abc\227\071' 444
  run 0 "intact: crc=9738,crc_file=9738" check-image protected.bin
  run 1 "corrupt: crc=9738,crc_file=9739" check-image corrupted.bin
  run 0 "intact: crc=9738,crc_file=9738" check-image protected-ro.bin
  run 1 "corrupt: crc=9738,crc_file=9739" check-image corrupted-ro.bin
  run 2 "cannot check missing.bin: crc status 252: file open error(file:missing.bin)" \
    check-image missing.bin
  run 2 "cannot check tiny.bin: crc status 251: file length error!" check-image tiny.bin
  run 0 "intact: crc=9738,crc_file=9738" check-image fw.bin
  [ "$(bytes protected-ro.bin)" = "61 62 63 97 38" ] || fail "check-image changed a read-only image"
  mkdir storage
  cp -p protected.bin corrupted.bin storage/
  if read_only_mount storage mounted-ro; then
    run 0 "intact: crc=9738,crc_file=9738" check-image mounted-ro/protected.bin
    run 1 "corrupt: crc=9738,crc_file=9739" check-image mounted-ro/corrupted.bin
  else
    echo "no read-only mount here (needs root): that case was left out under $round"
  fi
  # Status 250 without a result line is an allocation failure, not a corrupt image. Emulators
  # and sanitizers reserve more address space than the limit allows, so they leave this out.
  if [ ${#launcher[@]} = 0 ] && [ -z "${CRC_SANITIZED-}" ]; then
    truncate -s 1G huge.bin
    [ "$(id -u)" != 0 ] || chown 65534:65534 huge.bin
    out=$("${user[@]}" PATH="$path" sh -c 'ulimit -v 262144 && exec "$@"' sh \
      "${shell[@]}" "$work/bin/check-image" huge.bin 2>&1) && status=0 || status=$?
    [ "$status" = 2 ] && [ "$out" = "cannot check huge.bin: crc status 250: malloc error!" ] ||
      fail "${shell[*]} check-image huge.bin: status $status, printed '$out'"
    rm -f huge.bin
  fi
done

# Other tools, as Debian installs them: the same bytes and value as crc for content with a non-zero byte, and 0x0000
# where crc has 0x5678 for all-zero content.
cd "$work"
export PATH="$work/bin:/usr/bin:/bin"
srec_cat_line=$(bash "$here/readme_block.sh" srec_cat "$readme")
crcmod_line=$(bash "$here/readme_block.sh" crcmod "$readme")
for content in '123456789' 'abc' '\0\0\0\0'; do
  printf "$content" >fw.bin
  cp fw.bin expected.bin
  crc_line=$("$work/bin/crc" -a expected.bin)
  crc_value=${crc_line#crc=}
  crc_value=${crc_value%$'\r'}
  all_zero=$([ "$content" = '\0\0\0\0' ] && echo yes || echo no)
  if command -v srec_cat >/dev/null; then
    rm -f fw.crc.bin
    sh -c "$srec_cat_line" || fail "srec_cat line failed"
    if [ "$all_zero" = yes ]; then
      [ "$(bytes fw.crc.bin)" = "00 00 00 00 00 00" ] || fail "srec_cat on zeros: $(bytes fw.crc.bin)"
    else
      cmp -s fw.crc.bin expected.bin || fail "srec_cat on $content: $(bytes fw.crc.bin)"
    fi
  fi
  if python3 -c 'import crcmod' 2>/dev/null; then
    value=$(sh -c "$crcmod_line")
    expected=$([ "$all_zero" = yes ] && echo 0000 || echo "$crc_value")
    [ "$value" = "$expected" ] || fail "crcmod on $content: $value, expected $expected"
  fi
done
command -v srec_cat >/dev/null || echo "srec_cat not installed: its line was not run"
python3 -c 'import crcmod' 2>/dev/null || echo "python3-crcmod not installed: its line was not run"

[ "$failures" = 0 ] || exit 1
echo "README examples behave as the README says"
