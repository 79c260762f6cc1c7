#!/usr/bin/env bash
# Debian's build of crc as a build daemon makes it: a minimal buildd root of Debian 12 (or the
# release named) that holds only the essential and build-essential packages, what debian/control
# declares installed into it by `apt-get build-dep` on the source tree, then
# `dpkg-buildpackage -us -uc -b` as a user with the build-time tests on. The build must run tests
# and pass them all; a program that a test runs and debian/control does not name fails it.
# Usage (as root): tests/packaging/buildd_root_test.sh [RELEASE]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
release=${1-bookworm}
fail() { echo "FAIL: $*"; exit 1; }
source "$source_dir/tests/support/debian_root.sh"

start=$SECONDS
debian_root buildd "$release"
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree=/home/builder/crc-$version
chroot "$root" useradd --create-home builder
copy_checkout "$root$tree"
chroot "$root" chown -R builder:builder "$tree"

in_root root "$tree" 'apt-get update -q && apt-get build-dep -y -q ./' \
  >"$work/build-dep.log" 2>&1 || { tail -20 "$work/build-dep.log"; fail "apt-get build-dep failed"; }
added=$(grep -c '^Setting up ' "$work/build-dep.log" || true)

in_root builder "$tree" 'DEB_BUILD_OPTIONS=parallel=2 dpkg-buildpackage -us -uc -b' \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "dpkg-buildpackage failed"; }
tests=$(grep -E '^[0-9]+% tests passed' "$work/build.log" || true)
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' <<<"$tests" ||
  fail "the build ran no tests, or not all passed: ${tests:-no test summary}"
skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$work/build.log" || true)
for package in crc libcrc16-dev; do
  compgen -G "$root/home/builder/${package}_${version}_*.deb" >/dev/null || fail "no $package package"
done
echo "buildd $release root: build-dep added $added packages; dpkg-buildpackage -b as a user:" \
  "${tests#100% }, $skipped skipped; crc and libcrc16-dev built; $((SECONDS - start)) s in all"
