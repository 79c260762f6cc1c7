#!/usr/bin/env bash
# Runs the shell examples of the README and the user's guide exactly as they stand against the
# built crc. The board scripts in examples/ (which are installed) run under dash and under
# BusyBox's sh with BusyBox's own commands, on raw, protected, corrupted, short, read-only (by
# file mode, and on a read-only mount), missing and unusable images, with copies that cannot be
# made; crc's own output for the images the scripts explain stays as it is. The transcripts
# print what they show: the README's first example and trailer, the guide's board scripts. The
# README's catalogue line gives crc's CRC; the guide's Python check agrees with crc -c, where
# python3 is installed, and its srec_cat and crcmod lines run when those tools are installed.
# Usage: readme_examples_test.sh CRC_BINARY SOURCE_DIR [EMULATOR WORDS...]
set -euo pipefail
crc_binary=$1
source_dir=$(cd "$2" && pwd)
shift 2
launcher=("$@")
here=$(cd "$(dirname "$0")" && pwd)
readme=$source_dir/README.md
guide=$source_dir/docs/GUIDE.md

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Everything lives in one folder that the unprivileged user can reach.
work=$(mktemp -d)
mounted=()
attributed=()
cleanup() {
  chattr -ia ${attributed[@]+"${attributed[@]}"} 2>/dev/null || true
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
# The scripts as they are installed: the files in examples/, executable.
for example in protect-image check-image; do
  [ -x "$source_dir/examples/$example" ] || fail "examples/$example is not executable"
  cp "$source_dir/examples/$example" "$work/bin/$example"
done
chmod 755 "$work"/bin/*
# Folders where a copy cannot be made: one the user may not write, and, as root, one that is full.
mkdir "$work/no-write"
chmod 555 "$work/no-write"

# As root, file modes do not bind, so the examples run as the user nobody, as on a board where
# the image belongs to someone else.
user=(env)
if [ "$(id -u)" = 0 ]; then
  user=(setpriv --reuid=65534 --regid=65534 --clear-groups env)
  chown 65534:65534 "$work/images"
fi

# run EXPECTED_STATUS EXPECTED_OUTPUT SCRIPT ARGS...: runs the board script SCRIPT with the shell of
# this round, as the user, in this round's images folder, with the settings in tmpdir; its
# standard output and error together are matched as a shell pattern.
tmpdir=()
run() {
  local expected_status=$1 expected_out=$2 script=$3 status=0 out
  shift 3
  out=$("${user[@]}" PATH="$path" ${tmpdir[@]+"${tmpdir[@]}"} "${shell[@]}" "$work/bin/$script" "$@" 2>&1) ||
    status=$?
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

# crc_streams EXPECTED_STATUS EXPECTED_STDOUT OPTION FILE: crc run directly as the user: its
# standard output exactly as expected, nothing on standard error.
crc_streams() {
  local status=0
  "${user[@]}" PATH="$path" crc "$3" "$4" >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" = "$1" ] && [ "$(cat "$work/stdout"; echo .)" = "$2." ] && [ ! -s "$work/stderr" ] ||
    fail "crc $3 $4: status $status, stdout '$(cat "$work/stdout")', stderr '$(cat "$work/stderr")'"
}

# As root, a tmpfs too small for any copy of a 64 KiB image.
full=
if [ "$(id -u)" = 0 ] && mkdir "$work/full" &&
  mount -t tmpfs -o size=4k,mode=1777 tmpfs "$work/full"; then
  mounted+=("$work/full")
  full=$work/full
else
  echo "no full file system here (needs root): copies that do not fit were left out"
fi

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
  # A failure says why in one line, with 2 or crc's own status, and leaves nothing behind; RAW
  # named twice, by name or by link, is refused and left alone.
  make_image tiny.bin 'x'
  make_image empty.bin ''
  make_image unreadable.bin 'abc' 200
  mkdir folder
  ln raw.bin hard-link.bin
  ln -s raw.bin symbolic-link.bin
  ln -s folder folder-link
  ln raw.bin work.bin.tmp
  while IFS='|' read -r status expected args; do
    # shellcheck disable=SC2086 # the arguments are words
    run "$status" "$expected" protect-image $args
    [ "$(bytes raw.bin)" = "61 62 63" ] || fail "protect-image $args changed raw.bin: $(bytes raw.bin)"
    [ ! -e out.bin ] && [ ! -e out.bin.tmp ] || fail "protect-image $args left a file behind"
  done <<'ROWS'
2|protect-image: cannot protect missing.bin: missing|missing.bin out.bin
2|protect-image: cannot protect folder: not a regular file|folder out.bin
2|protect-image: cannot protect unreadable.bin: not readable|unreadable.bin out.bin
251|protect-image: cannot protect tiny.bin: shorter than 2 bytes (crc -a status 251: file length error!)|tiny.bin out.bin
251|protect-image: cannot protect empty.bin: shorter than 2 bytes (crc -a status 251: file length error!)|empty.bin out.bin
2|protect-image: cannot protect raw.bin: it is raw.bin as well, the file to be written|raw.bin raw.bin
2|protect-image: cannot protect raw.bin: it is hard-link.bin as well, the file to be written|raw.bin hard-link.bin
2|protect-image: cannot protect raw.bin: it is symbolic-link.bin as well, the file to be written|raw.bin symbolic-link.bin
2|protect-image: cannot protect symbolic-link.bin: it is raw.bin as well, the file to be written|symbolic-link.bin raw.bin
2|protect-image: cannot protect raw.bin: it is work.bin.tmp as well, the working copy|raw.bin work.bin
2|protect-image: cannot protect raw.bin: folder-link is a directory|raw.bin folder-link
ROWS
  run 2 "usage: protect-image RAW PROTECTED" protect-image raw.bin
  run 2 "usage: check-image IMAGE" check-image
  # PROTECTED where no copy can be made: a folder the user may not write, a full file system.
  run 2 "protect-image: cannot protect raw.bin: no copy can be made as $work/no-write/out.bin.tmp: Permission denied" \
    protect-image raw.bin "$work/no-write/out.bin"
  if [ -n "$full" ]; then
    head -c 65536 /dev/zero >"$full/fill" 2>/dev/null || true
    run 2 "protect-image: cannot protect raw.bin: no copy can be made as $full/out.bin.tmp: No space left on device" \
      protect-image raw.bin "$full/out.bin"
    rm -f "$full/fill"
    [ -z "$(ls -A "$full")" ] || fail "protect-image left a file behind: $(ls -A "$full")"
  fi
  [ -z "$(ls -A "$work/no-write")" ] || fail "protect-image left a file behind: $(ls -A "$work/no-write")"
  # Board side: intact, corrupt (a wrong trailer, or no room for one), and not checkable with the
  # reason, whatever the image's permissions; the copy a read-only image needs, where none can be
  # made, is named as the reason.
  make_image protected.bin 'abc\227\070'
  make_image corrupted.bin 'abc\227\071'
  make_image protected-ro.bin 'abc\227\070' 444
  make_image corrupted-ro.bin 'abc\227\071' 444
  make_image tiny-ro.bin 'x' 444
  make_image unreadable-protected.bin 'abc\227\070' 200
  mkfifo fifo
  intact="intact: crc=9738,crc_file=9738"
  corrupt="corrupt: crc=9738,crc_file=9739"
  short="corrupt: shorter than 2 bytes, too short for a trailer"
  cannot="check-image: cannot check"
  unwritable="TMPDIR=$work/no-write"
  while IFS='|' read -r status expected setting image; do
    tmpdir=(${setting:+"$setting"})
    run "$status" "$expected" check-image "$image"
  done <<ROWS
0|$intact||protected.bin
1|$corrupt||corrupted.bin
0|$intact||protected-ro.bin
1|$corrupt||corrupted-ro.bin
0|$intact||fw.bin
1|$short||tiny.bin
1|$short||empty.bin
1|$short||tiny-ro.bin
2|$cannot missing.bin: missing (crc status 252: file open error(file:missing.bin))||missing.bin
2|$cannot folder: not a regular file (crc status 252: file open error(file:folder))||folder
2|$cannot fifo: not a regular file (crc status 251: file length error!)||fifo
2|$cannot unreadable-protected.bin: not readable (crc status 252: file open error(file:unreadable-protected.bin))||unreadable-protected.bin
2|$cannot /proc/self/comm: not on storage (crc status 251: file length error!)||/proc/self/comm
0|$intact|$unwritable|protected.bin
2|$cannot protected-ro.bin: not writable, and no copy can be made in $work/no-write: Permission denied|$unwritable|protected-ro.bin
ROWS
  tmpdir=()
  [ "$(bytes protected-ro.bin)" = "61 62 63 97 38" ] || fail "check-image changed a read-only image"
  [ -z "$(ls -A "$work/no-write")" ] || fail "check-image left a copy behind: $(ls -A "$work/no-write")"

  # crc's own output for the images the scripts explain: as it has always been, on standard
  # output only, in both modes.
  for option in -a -c; do
    crc_streams 252 "file open error(file:missing.bin)" "$option" missing.bin
    crc_streams 252 "file open error(file:folder)" "$option" folder
    crc_streams 252 "file open error(file:protected-ro.bin)" "$option" protected-ro.bin
  done
  [ "$(bytes protected-ro.bin)" = "61 62 63 97 38" ] || fail "crc -a changed a read-only image"

  # Immutable and append-only images, which the user could otherwise write: crc's output as ever;
  # check-image checks a copy, and names the cause where no copy can be made. Needs root and a
  # file system with attributes.
  make_image immutable.bin 'abc\227\070'
  make_image append-only.bin 'abc\227\070'
  if [ "$(id -u)" = 0 ] && chattr +i immutable.bin 2>/dev/null && chattr +a append-only.bin 2>/dev/null; then
    attributed+=("$PWD/immutable.bin" "$PWD/append-only.bin")
    for option in -a -c; do
      crc_streams 252 "file open error(file:immutable.bin)" "$option" immutable.bin
      crc_streams 252 "file open error(file:append-only.bin)" "$option" append-only.bin
    done
    while IFS='|' read -r status expected setting image; do
      tmpdir=(${setting:+"$setting"})
      run "$status" "$expected" check-image "$image"
    done <<ROWS
0|$intact||immutable.bin
0|$intact||append-only.bin
2|$cannot immutable.bin: not writable, and no copy can be made in $work/no-write: Permission denied|$unwritable|immutable.bin
2|$cannot append-only.bin: not writable, and no copy can be made in $work/no-write: Permission denied|$unwritable|append-only.bin
ROWS
    tmpdir=()
    for image in immutable.bin append-only.bin; do
      [ "$(bytes "$image")" = "61 62 63 97 38" ] || fail "$image changed: $(bytes "$image")"
    done
  else
    echo "no immutable or append-only attributes here (needs root and a file system that has them): left out under $round"
  fi

  mkdir storage
  cp -p protected.bin corrupted.bin storage/
  head -c 65536 /dev/urandom >storage/large.bin
  "$work/bin/crc" -a storage/large.bin >/dev/null
  [ "$(id -u)" != 0 ] || chown 65534:65534 storage/large.bin
  if read_only_mount storage mounted-ro; then
    run 0 "$intact" check-image mounted-ro/protected.bin
    run 1 "$corrupt" check-image mounted-ro/corrupted.bin
    run 0 "intact: crc=*" check-image mounted-ro/large.bin
    tmpdir=("$unwritable")
    run 2 "$cannot mounted-ro/protected.bin: read-only storage, and no copy can be made in $work/no-write: Permission denied" \
      check-image mounted-ro/protected.bin
    tmpdir=()
    for option in -a -c; do
      crc_streams 252 "file open error(file:mounted-ro/protected.bin)" "$option" mounted-ro/protected.bin
    done
    if [ -n "$full" ]; then
      tmpdir=("TMPDIR=$full")
      run 2 "$cannot mounted-ro/large.bin: read-only storage, and no copy can be made in $full: No space left on device" \
        check-image mounted-ro/large.bin
      tmpdir=()
      [ -z "$(ls -A "$full")" ] || fail "check-image left a partial copy behind: $(ls -A "$full")"
    fi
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
    [ "$status" = 2 ] && [ "$out" = "check-image: cannot check huge.bin: crc failed (crc status 250: malloc error!)" ] ||
      fail "${shell[*]} check-image huge.bin: status $status, printed '$out'"
    rm -f huge.bin
  fi
done

# Other tools, as Debian installs them: the same bytes and value as crc for content with a non-zero byte, and 0x0000
# where crc has 0x5678 for all-zero content.
cd "$work"
export PATH="$work/bin:/usr/bin:/bin"
srec_cat_line=$(bash "$here/readme_block.sh" srec_cat "$guide")
crcmod_line=$(bash "$here/readme_block.sh" crcmod "$guide")
crcmod_verify_line=$(bash "$here/readme_block.sh" crcmod-verify "$guide")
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
    # The verify line agrees with crc -c: on the protected file, and on it with its last byte
    # changed, its trailer cut off, or cut down to one byte or none.
    cp expected.bin good.bin
    printf "$content" >no-trailer.bin
    cp expected.bin bad.bin
    printf '\377' | dd of=bad.bin bs=1 seek=$(($(wc -c <bad.bin) - 1)) conv=notrunc status=none
    head -c 1 expected.bin >one.bin
    : >empty.bin
    for candidate in good no-trailer bad one empty; do
      cp "$candidate.bin" fw.crc.bin
      crc_status=0 verify_status=0
      "$work/bin/crc" -c "$candidate.bin" >/dev/null || crc_status=$?
      sh -c "$crcmod_verify_line" || verify_status=$?
      expected=$([ "$crc_status" = 0 ] && echo 0 || echo 1)
      [ "$verify_status" = "$expected" ] ||
        fail "crcmod verify line on $candidate of $content: $verify_status, crc -c $crc_status"
      [ "$candidate" != good ] || [ "$verify_status" = 0 ] || fail "crcmod verify line rejects good $content"
    done
  fi
done
command -v srec_cat >/dev/null || echo "srec_cat not installed: its line was not run"
python3 -c 'import crcmod' 2>/dev/null || echo "python3-crcmod not installed: its line was not run"

# The transcripts: each "$ " line runs with sh in one fresh folder, crc and the board scripts on
# PATH, and the lines that follow it, up to the next "$ " line, are what it prints on standard
# output and error together. The README's first example shows crc's lines as a terminal does,
# without the carriage return before each line end; the others show output that has none.
transcript_step() {
  [ -n "$command" ] || return 0
  local printed
  printed=$(sh -c "$command" 2>&1) || true
  [ "$name" != first-use ] || printed=${printed//$'\r\n'/$'\n'} printed=${printed%$'\r'}
  [ "$printed" = "$expected" ] ||
    fail "$(basename "$document") $name: '$command' printed '$printed', expected '$expected'"
}
for name in first-use trailer board-scripts; do
  document=$([ "$name" = board-scripts ] && echo "$guide" || echo "$readme")
  mkdir "$work/transcript-$name"
  cd "$work/transcript-$name"
  # The file of the README's first example, which the other transcripts find protected.
  printf abc >image.bin
  [ "$name" = first-use ] || "$work/bin/crc" -a image.bin >/dev/null
  command='' expected=''
  while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
      transcript_step
      command=${line#'$ '} expected=''
    else
      expected+=${expected:+$'\n'}$line
    fi
  done < <(bash "$here/readme_block.sh" "$name" "$document")
  transcript_step
done
cd "$work"

# catalogue_crc FILE: the CRC of FILE's bytes from the README's catalogue line alone, as the
# catalogue's model defines it: bit by bit, most significant bit first, the input and output
# reflected where the line says so.
catalogue=$(bash "$here/readme_block.sh" catalogue "$readme")
field() { [[ " $catalogue " =~ \ $1=([^ ]*)\  ]] && echo "${BASH_REMATCH[1]}"; }
width=$(field width) poly=$(($(field poly))) init=$(($(field init))) xorout=$(($(field xorout)))
refin=$(field refin) refout=$(field refout)
# reflect VALUE BITS: sets reflected to VALUE's low BITS bits in reverse order.
reflect() {
  local i
  reflected=0
  for ((i = 0; i < $2; i++)); do reflected=$(((reflected << 1) | (($1 >> i) & 1))); done
}
catalogue_crc() {
  local crc=$init top=$((1 << (width - 1))) mask=$(((1 << width) - 1)) byte bit
  for byte in $(od -An -tu1 -v "$1"); do
    [ "$refin" != true ] || { reflect "$byte" 8 && byte=$reflected; }
    crc=$((crc ^ (byte << (width - 8))))
    for ((bit = 0; bit < 8; bit++)); do
      crc=$(((crc & top ? (crc << 1) ^ poly : crc << 1) & mask))
    done
  done
  [ "$refout" != true ] || { reflect "$crc" "$width" && crc=$reflected; }
  printf '%04x' $((crc ^ xorout))
}
printf 123456789 >check.bin
[ "0x$(catalogue_crc check.bin)" = "$(field check)" ] ||
  fail "the catalogue line gives $(catalogue_crc check.bin) over 123456789, not its check value"
# Where some byte is not zero, crc appends exactly the catalogue's CRC.
head -c 300 /dev/urandom >random.bin
for content in check abc random; do
  [ -e "$content.bin" ] || printf "$content" >"$content.bin"
  line=$("$work/bin/crc" -a "$content.bin")
  [ "$line" = "crc=$(catalogue_crc <(head -c -2 "$content.bin"))"$'\r' ] ||
    fail "crc -a on $content: '$line', the catalogue line: $(catalogue_crc <(head -c -2 "$content.bin"))"
done

# The guide's Python check, where python3 is installed, agrees with crc -c on every image.
if command -v python3 >/dev/null; then
  bash "$here/readme_block.sh" python "$guide" >check_trailer.py
  printf abc >abc.bin
  "$work/bin/crc" -a abc.bin >/dev/null
  printf '\0\0\0\0\x56\x78' >zeros.bin
  printf '\x56\x78' >bare.bin
  printf '\0\0' >bare-zero.bin
  printf 'abd\x97\x38' >changed.bin
  printf '\x56' >one.bin
  : >empty.bin
  for image in abc check random zeros bare bare-zero changed one empty; do
    crc_status=0 python_status=0
    "$work/bin/crc" -c "$image.bin" >/dev/null || crc_status=$?
    python3 check_trailer.py "$image.bin" || python_status=$?
    [ "$python_status" = "$([ "$crc_status" = 0 ] && echo 0 || echo 1)" ] ||
      fail "the guide's Python check on $image: status $python_status, crc -c $crc_status"
  done
else
  echo "python3 not installed: the guide's Python check was not run"
fi

[ "$failures" = 0 ] || exit 1
echo "the README's and the guide's examples behave as they say"
