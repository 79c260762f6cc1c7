#!/usr/bin/env bash
# Each fast kernel is compiled with instruction-set flags of its own. Any inline or template
# function it defines as a weak symbol could be the copy the linker keeps for every caller,
# and then run on a CPU that lacks those instructions. So kernel objects must define strong
# symbols only. Usage: kernel_symbols_test.sh NM OBJECT...
set -euo pipefail
nm=$1
shift
checked=0
for object in "$@"; do
  case "$(basename "$object")" in
    crc16_x86_pclmul.* | crc16_x86_vpclmul*.* | crc16_arm_pmull.*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  shared=$("$nm" -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/')
  if [ -n "$shared" ]; then
    echo "FAIL: $(basename "$object") defines weak symbols:"
    echo "$shared"
    exit 1
  fi
done
[ "$checked" -gt 0 ] || { echo "FAIL: no kernel object among the arguments"; exit 1; }
echo "$checked kernel objects define strong symbols only"
