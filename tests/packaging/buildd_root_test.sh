#!/usr/bin/env bash
# Debian's build of crc as a build daemon makes it: a minimal buildd root of Debian 12 (or the
# release named) that holds only the essential and build-essential packages, what debian/control
# declares installed into it by `apt-get build-dep` on the source tree, then
# `dpkg-buildpackage -us -uc -b` as a user with the build-time tests on, then the package
# installed, each as the README's Debian package block says it. The build must run tests and
# pass them all; a program that a test runs and debian/control does not name fails it. With a
# KEEP folder, the packages, their .changes and .buildinfo and the build's log are copied there,
# for source_package_test.sh to check rather than build them with their tests a second time.
# Usage (as root): tests/packaging/buildd_root_test.sh [RELEASE [KEEP]]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
release=${1-bookworm}
keep=${2-}
fail() { echo "FAIL: $*"; exit 1; }
source "$source_dir/tests/support/debian_root.sh"

start=$SECONDS
debian_root buildd "$release"
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree=/home/builder/crc-$version
chroot "$root" useradd --create-home builder
copy_checkout "$root$tree"
chroot "$root" chown -R builder:builder "$tree"

# The README's lines for the Debian package, in its order: those it gives `sudo` run as root,
# the build as the user, with one job a CPU, as build daemons set DEB_BUILD_OPTIONS.
in_root root "$tree" 'apt-get update -q' >"$work/build-dep.log" 2>&1 ||
  { tail -20 "$work/build-dep.log"; fail "apt-get update failed"; }
readme_lines=$(bash "$source_dir/tests/docs/readme_block.sh" debian-package "$source_dir/README.md")
[ "$(wc -l <<<"$readme_lines")" = 3 ] || fail "the README's Debian package block: $readme_lines"
{ read -r build_dep; read -r build; read -r install; } <<<"$readme_lines"
[[ $build_dep == "sudo apt-get build-dep "* && $build == dpkg-buildpackage* &&
  $install == "sudo apt-get install "* ]] || fail "the README's Debian package block: $readme_lines"
in_root root "$tree" "${build_dep#sudo }" >>"$work/build-dep.log" 2>&1 ||
  { tail -20 "$work/build-dep.log"; fail "$build_dep failed"; }
added=$(grep -c '^Setting up ' "$work/build-dep.log" || true)

in_root builder "$tree" "export DEB_BUILD_OPTIONS=parallel=$(nproc) && $build" \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "$build failed"; }
tests=$(grep -E '^[0-9]+% tests passed' "$work/build.log" || true)
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' <<<"$tests" ||
  fail "the build ran no tests, or not all passed: ${tests:-no test summary}"
skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$work/build.log" || true)
for package in crc libcrc16-dev; do
  compgen -G "$root/home/builder/${package}_${version}_*.deb" >/dev/null || fail "no $package package"
done
# The README names the amd64 package; other machines install theirs.
arch=$(chroot "$root" dpkg --print-architecture)
in_root root "$tree" "$(sed "s/_amd64\.deb/_$arch.deb/" <<<"${install#sudo }")" \
  >"$work/install.log" 2>&1 || { tail -20 "$work/install.log"; fail "$install failed"; }
[ "$(in_root root / 'crc --version')" = "crc $version" ] || fail "the installed crc's version"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$root/home/builder/"*_"$version"_* "$keep/"
  cp "$work/build.log" "$keep/build.log"
fi
echo "buildd $release root: build-dep added $added packages; dpkg-buildpackage -b as a user:" \
  "${tests#100% }, $skipped skipped; crc and libcrc16-dev built; $((SECONDS - start)) s in all"
