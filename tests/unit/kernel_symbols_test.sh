#!/usr/bin/env bash
# Each fast kernel is compiled with instruction-set flags of its own. Any inline or template
# function it defines as a weak symbol could be the copy the linker keeps for every caller,
# and then run on a CPU that lacks those instructions. So kernel objects must define strong
# symbols only. Usage: kernel_symbols_test.sh NM KERNEL_OBJECT...
set -euo pipefail
nm=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no kernel objects given"; exit 1; }
for object in "$@"; do
  shared=$("$nm" -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/')
  if [ -n "$shared" ]; then
    echo "FAIL: $(basename "$object") defines weak symbols:"
    echo "$shared"
    exit 1
  fi
done
echo "$# kernel objects define strong symbols only"
