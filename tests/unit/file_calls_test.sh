#!/usr/bin/env bash
# One owner of the open file: only the types that hold it (opened_file, file_append, file_status
# and write_lease) call the kernel on it. No other object of the tool may need a call that reads,
# writes, seeks, cuts, flushes, locks, leases or asks the status of a descriptor: nm lists none of
# them among its undefined symbols. Reading /proc and /sys files and mapping memory are not calls
# on the file.
# Usage: file_calls_test.sh NM TOOL_OBJECT...
set -euo pipefail
nm=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no tool objects given"; exit 1; }
file_calls='^(write|pwrite|pread|lseek|ftruncate|fdatasync|fsync|fcntl|flock|statx|fstat|fstatfs|fchmod|futimens|posix_fadvise)(64)?$'
owners='^(opened_file|file_append|file_status|write_lease)\.cpp\.o$'
# A call that an object makes by a path alone, never on a descriptor: cgroup_place asks which mount
# a cgroup's folder is on (statx from AT_FDCWD).
by_path='^cgroup_place\.cpp\.o statx$'
checked=0
for object in "$@"; do
  name=$(basename "$object")
  [[ $name =~ $owners ]] && continue
  needed=$("$nm" -u "$object")
  calls=$(awk '{print $NF}' <<<"$needed" | grep -E "$file_calls" |
    while read -r call; do [[ "$name $call" =~ $by_path ]] || echo "$call"; done || true)
  if [ -n "$calls" ]; then
    echo "FAIL: $name calls the kernel on a descriptor, which only the file's owners may:"
    echo "$calls"
    exit 1
  fi
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || { echo "FAIL: no object other than the file's owners given"; exit 1; }
echo "$checked tool objects make no call on the file: only its owners do"
