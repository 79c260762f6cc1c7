#!/usr/bin/env bash
# The README's quick start on a machine that has nothing: builds a minimal Debian root of the
# release named (Debian 12 "bookworm" unless told), copies the checkout's tracked files into it
# and follows the README there, as root, in one clone and in its order: the tool-only build and
# install, then the test workflow, then the uninstall. The workflow must have run tests and passed
# them all.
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

source "$source_dir/tests/support/debian_root.sh"
debian_root minbase "$release"
copy_checkout "$root/root/crc"

# run_block NAME COMMANDS: runs each command, timed, with its output kept in the work folder.
run_block() {
  local command
  while IFS= read -r command; do
    echo "fresh $release root \$ $command"
    start=$SECONDS
    in_root root /root/crc "$command" 2>&1 | tee -a "$work/$1.log"
    echo "fresh $release root: '$command' took $((SECONDS - start)) s"
  done <<<"$2"
}

run_block install "$install"
[ "$(in_root root /root/crc 'printf abc >/tmp/sample && crc -a /tmp/sample')" = $'crc=9738\r' ] ||
  fail "the installed crc does not work"
run_block quick-start "$quick_start"
# A test run that finds no tests must not pass for one that ran them.
! grep -q 'No tests were found' "$work/quick-start.log" || fail "the workflow found no tests"
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$work/quick-start.log" ||
  fail "the workflow did not report its tests passed"
run_block uninstall "$uninstall"
in_root root /root/crc '! command -v crc && [ ! -e /usr/local/share/doc/crc ] &&
  [ ! -e /usr/local/share/man/man1/crc.1 ]' >/dev/null ||
  fail "crc is still installed after the uninstall"
echo "fresh $release root: the README's install, quick start and uninstall passed"
