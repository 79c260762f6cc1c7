#!/usr/bin/env bash
# Whole-program speed and memory of `crc -c` against GNU `cksum` (CRC-32 with PCLMULQDQ) on the
# same cached files of 1 GiB and 64 KiB. The two commands alternate run by run, so that a slow
# spell of the machine falls on both; each run is timed by hyperfine. Prints the ratios.
# Usage: benchmarks/compare_cksum.sh [path/to/crc]   (default: build-default/crc)
set -euo pipefail
crc=$(realpath "${1:-build-default/crc}")
for tool in hyperfine /usr/bin/time cksum; do
  command -v "$tool" >/dev/null || {
    echo "missing: $tool (apt-get install hyperfine time)"
    exit 1
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((1 << 30)) /dev/urandom >"$work/1GiB.bin"
head -c $((64 << 10)) /dev/urandom >"$work/64KiB.bin"
# Protect both files first, so that check mode exits 0.
"$crc" -a "$work/1GiB.bin" >/dev/null
"$crc" -a "$work/64KiB.bin" >/dev/null

# Appends the seconds of one run of the command to the file named first.
time_once() {
  local out=$1
  shift
  hyperfine -N --runs 1 --export-csv "$work/run.csv" "$*" >/dev/null 2>&1
  tail -n 1 "$work/run.csv" | cut -d, -f2 >>"$out"
}

# Prints "median mean min max" in milliseconds of the seconds listed in a file.
summary() {
  sort -g "$1" | awk '{ t[NR] = $1 * 1000; sum += t[NR] }
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.2f %.2f %.2f %.2f\n", m, sum / NR, t[1], t[NR] }'
}

echo "crc: $crc ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
echo "Ratios are crc time / cksum time; below 1.00 means crc is faster."
for name in 1GiB 64KiB; do
  file="$work/$name.bin"
  if [ "$name" = 1GiB ]; then runs=20; else runs=300; fi
  : >"$work/crc.times"
  : >"$work/cksum.times"
  for _ in 1 2 3; do # warm-up: the file in the page cache, the programs loaded
    "$crc" -c "$file" >/dev/null
    cksum "$file" >/dev/null
  done
  for ((i = 0; i < runs; i++)); do
    time_once "$work/crc.times" "$crc" -c "$file"
    time_once "$work/cksum.times" cksum "$file"
  done
  read -r crc_median crc_mean crc_min crc_max < <(summary "$work/crc.times")
  read -r ck_median ck_mean ck_min ck_max < <(summary "$work/cksum.times")
  echo
  echo "$name, $runs alternating runs each (ms: median, mean, min-max):"
  echo "  crc -c  $crc_median  $crc_mean  $crc_min-$crc_max"
  echo "  cksum   $ck_median  $ck_mean  $ck_min-$ck_max"
  awk -v a="$crc_median" -v b="$ck_median" -v c="$crc_mean" -v d="$ck_mean" \
    'BEGIN { printf "  ratio   median %.2fx   mean %.2fx\n", a / b, c / d }'
done

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
size_kib=$(($(stat -c %s "$work/1GiB.bin") / 1024))
crc_peak=$(peak_kib "$crc" -c "$work/1GiB.bin")
cksum_peak=$(peak_kib cksum "$work/1GiB.bin")
echo
echo "Peak memory on the 1 GiB file: crc $crc_peak KiB, cksum $cksum_peak KiB;" \
  "crc minus file size: $(((crc_peak - size_kib) / 1024)) MiB (target: at most 4 MiB)"
