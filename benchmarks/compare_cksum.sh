#!/usr/bin/env bash
# Whole-program speed and memory of `crc -c` against GNU `cksum` (CRC-32 with PCLMULQDQ) on the
# same cached files of 1 GiB and 64 KiB. Prints hyperfine's figures, then the ratios.
# Usage: benchmarks/compare_cksum.sh [path/to/crc]   (default: build/crc)
set -euo pipefail
crc=$(realpath "${1:-build/crc}")
for tool in hyperfine /usr/bin/time cksum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install hyperfine time)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((1 << 30)) /dev/urandom >"$work/1GiB.bin"
head -c $((64 << 10)) /dev/urandom >"$work/64KiB.bin"
# Protect both files first, so that check mode exits 0 as hyperfine expects.
"$crc" -a "$work/1GiB.bin" >/dev/null
"$crc" -a "$work/64KiB.bin" >/dev/null

echo "crc: $crc ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
for name in 1GiB 64KiB; do
  file="$work/$name.bin"
  if [ "$name" = 1GiB ]; then runs=(--warmup 3 --runs 20); else runs=(--warmup 50 --runs 500); fi
  # Both commands in one hyperfine run, on the same file, already in the page cache.
  hyperfine -N "${runs[@]}" --export-csv "$work/$name.csv" \
    "$crc -c $file" "cksum $file" >"$work/$name.txt" 2>&1
  sed -n '/Benchmark/,/Range/p' "$work/$name.txt"
done

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
size_kib=$(( $(stat -c %s "$work/1GiB.bin") / 1024 ))
crc_peak=$(peak_kib "$crc" -c "$work/1GiB.bin")
cksum_peak=$(peak_kib cksum "$work/1GiB.bin")

echo
echo "Ratios (crc time / cksum time; below 1.00 means crc is faster):"
for name in 1GiB 64KiB; do
  awk -F, -v name="$name" 'NR == 2 { crc_mean = $2; crc_median = $4 }
    NR == 3 { printf "  %-6s mean %.2fx   median %.2fx\n", name, crc_mean / $2, crc_median / $4 }' \
    "$work/$name.csv"
done
echo "Peak memory on the 1 GiB file: crc $crc_peak KiB, cksum $cksum_peak KiB;" \
  "crc minus file size: $(( (crc_peak - size_kib) / 1024 )) MiB (target: at most 4 MiB)"
