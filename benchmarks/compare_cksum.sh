#!/usr/bin/env bash
# Whole-program speed and memory of `crc -c` on the same cached files of 64 KiB, 128 KiB, 1 MiB
# and 1 GiB, each against a yardstick: GNU `cksum` (CRC-32 with PCLMULQDQ) at every size, and at
# 1 GiB also the whole-file load alone (crc_load_only: crc's open, buffer and read, then exit,
# built and linked as crc is), which is what the checksum and crc's own work add to. The two
# commands of a pair alternate run by run, so that a slow spell of the machine falls on both;
# each run is timed by hyperfine. Prints the times, the ratio of the medians and the median of the
# ratios pair by pair (one run of each, back to back: the figure a drifting machine moves least),
# with the targets.
# Usage: benchmarks/compare_cksum.sh [path/to/crc]   (default: build-bench/crc; crc_load_only is
# looked for in benchmarks/ beside it, as the bench preset builds both)
set -euo pipefail
crc=$(realpath "${1:-build-bench/crc}")
load_only=$(dirname "$crc")/benchmarks/crc_load_only
for tool in hyperfine /usr/bin/time cksum "$load_only"; do
  command -v "$tool" >/dev/null || {
    echo "missing: $tool (apt-get install hyperfine time; cmake --build --preset bench)"
    exit 1
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((1 << 30)) /dev/urandom >"$work/1GiB.bin"
head -c $((64 << 10)) /dev/urandom >"$work/64KiB.bin"
head -c $((128 << 10)) /dev/urandom >"$work/128KiB.bin"
head -c $((1 << 20)) /dev/urandom >"$work/1MiB.bin"
# Protect the files first, so that check mode exits 0.
for file in 1GiB 64KiB 128KiB 1MiB; do
  "$crc" -a "$work/$file.bin" >/dev/null
done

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

# compare FILE RUNS TARGET B_NAME B_COMMAND...: `crc -c FILE` against B, RUNS alternating runs
# each; TARGET is the ratio of the medians to stay within.
compare() {
  local file=$1 runs=$2 target=$3 b_name=$4
  shift 4
  : >"$work/a.times"
  : >"$work/b.times"
  for _ in 1 2 3; do # warm-up: the file in the page cache, the programs loaded
    "$crc" -c "$file" >/dev/null
    "$@" >/dev/null
  done
  for ((i = 0; i < runs; i++)); do
    time_once "$work/a.times" "$crc" -c "$file"
    time_once "$work/b.times" "$@"
  done
  read -r a_median a_mean a_min a_max < <(summary "$work/a.times")
  read -r b_median b_mean b_min b_max < <(summary "$work/b.times")
  echo
  echo "$(basename "$file" .bin), crc -c against $b_name, $runs alternating runs each" \
    "(ms: median, mean, min-max):"
  printf '  %-14s %s  %s  %s-%s\n' "crc -c" "$a_median" "$a_mean" "$a_min" "$a_max"
  printf '  %-14s %s  %s  %s-%s\n' "$b_name" "$b_median" "$b_mean" "$b_min" "$b_max"
  local pairs
  pairs=$(paste "$work/a.times" "$work/b.times" | awk '{ print $1 / $2 }' | sort -g |
    awk '{ r[NR] = $1 } END { printf "%.2f", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
  awk -v a="$a_median" -v b="$b_median" -v c="$a_mean" -v d="$b_mean" -v p="$pairs" -v t="$target" \
    'BEGIN { printf "  ratio          of medians %.2fx   of means %.2fx   pair by pair, median %.2fx" \
             "   (target: at most %.2fx)\n", a / b, c / d, p, t }'
}

echo "crc: $crc ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
echo "Ratios are crc time / the other's time; below 1.00 means crc is faster."
compare "$work/64KiB.bin" 300 0.90 cksum cksum "$work/64KiB.bin"
compare "$work/128KiB.bin" 300 0.95 cksum cksum "$work/128KiB.bin"
compare "$work/1MiB.bin" 300 0.95 cksum cksum "$work/1MiB.bin"
compare "$work/1GiB.bin" 20 1.25 "load alone" "$load_only" "$work/1GiB.bin"
compare "$work/1GiB.bin" 20 1.00 cksum cksum "$work/1GiB.bin"

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
size_kib=$(($(stat -c %s "$work/1GiB.bin") / 1024))
crc_peak=$(peak_kib "$crc" -c "$work/1GiB.bin")
cksum_peak=$(peak_kib cksum "$work/1GiB.bin")
echo
echo "Peak memory on the 1 GiB file: crc $crc_peak KiB, cksum $cksum_peak KiB;" \
  "crc minus file size: $(((crc_peak - size_kib) / 1024)) MiB (target: at most 4 MiB)"
