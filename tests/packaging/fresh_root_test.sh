#!/usr/bin/env bash
# The README's quick start on a machine that has nothing: builds a minimal Debian root of the
# release named (Debian 12 "bookworm" unless told) with debootstrap from the Debian registry this
# machine uses, copies the checkout's tracked files into it, and follows the README there, as
# root, in one clone and in its order: the tool-only build and install, then the test workflow,
# then the uninstall. The workflow must have run tests and passed them all.
# Usage (as root): tests/packaging/fresh_root_test.sh [RELEASE]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
release=${1-bookworm}
fail() { echo "FAIL: $*"; exit 1; }

# The commands are taken from the README's blocks marked for this test, so they cannot drift. As
# the README says, root leaves out `sudo`.
block() {
  bash "$source_dir/tests/docs/readme_block.sh" "$1" "$source_dir/README.md" | sed 's/^sudo //'
}
install=$(block install)
quick_start=$(block quick-start)
uninstall=$(block uninstall)
grep -q -- '-DBUILD_TESTING=OFF' <<<"$install" ||
  fail "the install lines are not the tool-only build: $install"
[ "$(wc -l <<<"$quick_start")" = 2 ] || fail "expected two quick-start commands: $quick_start"

# The first Debian archive that this machine's apt uses.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -v -e security -e '^$' | head -1 || true)
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) [a-z]* .*/\2/p' /etc/apt/sources.list |
    grep -v security | head -1)
fi
[ -n "$mirror" ] || fail "no Debian archive in this machine's apt sources"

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

# in_root COMMAND: runs COMMAND in the clone inside the root, as a login on it would.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/crc && $1" </dev/null
}
# run_block NAME COMMANDS: runs each command, timed, with its output kept in the work folder.
run_block() {
  local command
  while IFS= read -r command; do
    echo "fresh $release root \$ $command"
    start=$SECONDS
    in_root "$command" 2>&1 | tee -a "$work/$1.log"
    echo "fresh $release root: '$command' took $((SECONDS - start)) s"
  done <<<"$2"
}

run_block install "$install"
[ "$(in_root 'printf abc >/tmp/sample && crc -a /tmp/sample')" = $'crc=9738\r' ] ||
  fail "the installed crc does not work"
run_block quick-start "$quick_start"
# A test run that finds no tests must not pass for one that ran them.
! grep -q 'No tests were found' "$work/quick-start.log" || fail "the workflow found no tests"
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$work/quick-start.log" ||
  fail "the workflow did not report its tests passed"
run_block uninstall "$uninstall"
in_root '! command -v crc && [ ! -e /usr/local/share/doc/crc ]' >/dev/null ||
  fail "crc is still installed after the uninstall"
echo "fresh $release root: the README's install, quick start and uninstall passed"
