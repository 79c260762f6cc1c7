#!/usr/bin/env bash
# Prints Debian's name for the architecture that a binary's ELF header names, from the list in
# cmake/debian_targets.cmake: its class, byte order and machine, and where a row names one, the
# word of its flags (the float ABI that tells armhf from armel); fails, saying what the header
# names, for a machine not in it.
# Usage: elf_architecture.sh BINARY
set -euo pipefail
header=$(readelf -h "$1")
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }
machine="$(field Class) $(field Data | cut -d, -f2 | xargs) $(field Machine)"
flags=$(field Flags)
while read -r _ arch _ _ elf; do
  [ "${elf%%, *}" = "$machine" ] || continue
  [ "$elf" = "${elf%%, *}" ] || [[ ", $flags," == *", ${elf#*, },"* ]] || continue
  echo "$arch"
  exit 0
done < <(cmake -P "$(dirname "$0")/../../cmake/debian_targets.cmake")
echo "no Debian architecture in cmake/debian_targets.cmake for: $machine ($flags)"
exit 1
