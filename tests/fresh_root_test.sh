#!/usr/bin/env bash
# The README's quick start on a machine that has nothing: builds a minimal Debian root of the
# release named (Debian 12 "bookworm" unless told) with debootstrap from the Debian registry this
# machine uses, copies the checkout's tracked files into it, and runs the README's build and
# test commands there, as root, exactly as written.
# Usage (as root): tests/fresh_root_test.sh [RELEASE]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
release=${1-bookworm}

# The commands are taken from the README's blocks marked for this test, so they cannot drift.
commands=$(bash "$source_dir/tests/readme_block.sh" quick-start "$source_dir/README.md")
[ "$(wc -l <<<"$commands")" = 2 ] || { echo "FAIL: expected two quick-start commands: $commands"; exit 1; }

# The first Debian archive that this machine's apt uses.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -v -e security -e '^$' | head -1 || true)
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) [a-z]* .*/\2/p' /etc/apt/sources.list |
    grep -v security | head -1)
fi
[ -n "$mirror" ] || { echo "FAIL: no Debian archive in this machine's apt sources"; exit 1; }

work=$(mktemp -d /var/tmp/crc-fresh-root.XXXXXX)
root=$work/root
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

start=$SECONDS
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; exit 1; }
echo "debootstrap $release: $((SECONDS - start)) s"
# Settings of how this machine reaches the archive (checks, proxies) come along.
grep -l '^Acquire::' /etc/apt/apt.conf.d/* 2>/dev/null | xargs -r cp -t "$root/etc/apt/apt.conf.d/"

for target in proc sys dev dev/pts; do
  mkdir -p "$root/$target"
  case $target in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$target" "$root/$target" ;;
  esac
  mounted+=("$root/$target")
done

mkdir -p "$root/root/crc"
git -C "$source_dir" ls-files -z | tar -C "$source_dir" --null -T - -c | tar -x -C "$root/root/crc"

while IFS= read -r command; do
  echo "fresh $release root \$ $command"
  start=$SECONDS
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/crc && $command" </dev/null
  echo "fresh $release root: '$command' took $((SECONDS - start)) s"
done <<<"$commands"
echo "fresh $release root: the README's quick start passed"
