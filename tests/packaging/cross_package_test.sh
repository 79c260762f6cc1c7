#!/usr/bin/env bash
# Debian's cross build of crc's packages for another architecture in cmake/debian_targets.cmake,
# as Debian's own cross builds make them: the README's `dpkg-buildpackage -aARCH -Pcross,nocheck`
# in a copy of the checkout's tracked files, against that architecture's C and C++ development packages
# installed beside this machine's own (multiarch). Checks crc's package: what it holds, its
# Architecture and the machine its binary's ELF header names, the C library as the one library
# the binary loads and the one its Depends names, at the newest version the binary asks of it,
# lintian's verdict on both packages, and the crc it
# installs (with dpkg, into a private root) at work under qemu.
# An architecture that Debian has no port of, or whose development packages this machine's Debian
# archive cannot install beside its own C library, is left out with the reason; one whose
# packages could be installed but are not fails.
# Usage (as root): tests/packaging/cross_package_test.sh ARCH
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
arch=$1
fail() { echo "FAIL: $arch package: $*"; exit 1; }
source "$source_dir/tests/support/debian_root.sh"
# dpkg runs ldconfig and start-stop-daemon, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

read -r triplet _ qemu _ < <(cmake -P "$source_dir/cmake/debian_targets.cmake" |
  awk -v arch="$arch" '$2 == arch')
[ -n "${qemu-}" ] || fail "not in cmake/debian_targets.cmake"
if cmake -DCRC_PORTLESS=ON -P "$source_dir/cmake/debian_targets.cmake" | awk -v arch="$arch" \
  '$2 == arch { found = 1 } END { exit !found }'; then
  echo "$arch package: left out: Debian has a cross compiler for $triplet but no $arch port," \
    "so no $arch packages to build against or install into"
  exit 0
fi
cxx_dev=libstdc++-$("$triplet-g++" -dumpversion | cut -d. -f1)-dev
for package in libc6-dev "$cxx_dev"; do
  dpkg-query -W -f '${Status}' "$package:$arch" 2>/dev/null | grep -q 'install ok installed' &&
    continue
  native=$(dpkg-query -W -f '${Version}' "libc6:$(dpkg --print-architecture)")
  candidate=$(apt-cache policy "libc6:$arch" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    echo "$arch package: left out: this machine's Debian archive has no $arch packages"
    exit 0
  elif [ "$candidate" != "$native" ]; then
    echo "$arch package: left out: the archive's libc6:$arch is $candidate, this machine's" \
      "libc6 is $native, and multiarch needs the one version"
    exit 0
  fi
  fail "$package:$arch is not installed (scripts/setup --ci installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
copy_checkout "$work/crc-$version"
# The build line of the README's block for a board's package, with this architecture for arm64.
build=$(bash "$source_dir/tests/docs/readme_block.sh" cross-package "$source_dir/README.md" |
  grep '^dpkg-buildpackage -aarm64 ') || fail "the README's cross-package block has no build line"
build=${build/-aarm64/-a$arch}
start=$SECONDS
(cd "$work/crc-$version" && export DEB_BUILD_OPTIONS=parallel="$(nproc)" && eval "$build") \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "$build failed"; }
built=$((SECONDS - start))
deb=$work/crc_${version}_$arch.deb
[ -f "$deb" ] || fail "no crc_${version}_$arch.deb in $(ls "$work")"

listing=$(dpkg-deb -c "$deb")
for path in usr/bin/crc usr/share/man/man1/crc.1.gz usr/share/doc/crc/copyright \
  usr/share/doc/crc/changelog.gz usr/share/doc/crc/README.md; do
  grep -qE " \./${path//./\\.}\$" <<<"$listing" || fail "the package lacks /$path: $listing"
done
for path in usr/share/doc/crc/examples/protect-image usr/share/doc/crc/examples/check-image; do
  grep -qE "^-rwxr-xr-x .* \./$path\$" <<<"$listing" || fail "the package lacks executable /$path"
done
! grep -q installed-files <<<"$listing" || fail "the package holds an install's record: $listing"

# Debian's own checker, on both packages: no error and no warning.
lintian --fail-on error,warning "$work/crc_${version}_$arch.changes" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }

dpkg-deb -x "$deb" "$work/unpacked"
elf=$work/unpacked/usr/bin/crc
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
elf_arch=$(bash "$source_dir/tests/packaging/elf_architecture.sh" "$elf") || fail "$elf_arch"
[ "$elf_arch" = "$arch" ] || fail "Architecture $arch, but the binary is built for $elf_arch"

# Depends names the C library at least at the newest version the binary asks of it (its version
# needs, read off the binary by readelf rather than by dpkg-shlibdeps, which wrote Depends).
depends=$(dpkg-deb -f "$deb" Depends)
newest=$(readelf -V "$elf" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -1)
[ -n "$newest" ] || fail "the binary asks for no version of the C library"
libc=$(tr ',' '\n' <<<"$depends" | sed -n 's/^ *libc6 (>= \([^)]*\))$/\1/p')
[ -n "$libc" ] || fail "Depends names no version of libc6: $depends"
dpkg --compare-versions "$libc" ge "$newest" ||
  fail "Depends asks for libc6 $libc, the binary needs GLIBC_$newest"
# The dynamic loader aside, the C library is all crc loads, and all that dpkg-shlibdeps named.
needed=$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  grep -Ev '^ld(64)?[-.]' | xargs)
[ "$needed" = libc.so.6 ] || fail "crc loads $needed, not libc.so.6 alone"
[ "$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | xargs)" = libc6 ] ||
  fail "Depends is '$depends', not libc6 alone"

root=$work/root
admin=$work/admin
mkdir -p "$root" "$admin/info" "$admin/updates"
touch "$admin/status"
dpkg --force-not-root --force-depends --force-architecture --force-script-chrootless \
  --root="$root" --admindir="$admin" --instdir="$root" -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install it"; }
dpkg --admindir="$admin" -s crc | grep -q '^Status: install ok installed' || fail "dpkg did not install it"
bash "$source_dir/tests/packaging/installed_crc_cases.sh" "qemu-$qemu-static" -L "/usr/$triplet" \
  -E "LD_LIBRARY_PATH=/usr/$triplet/lib" "$root/usr/bin/crc" >"$work/cases.log" 2>&1 ||
  { cat "$work/cases.log"; fail "the installed crc under qemu"; }
echo "$arch package: built in $built s; Architecture $arch, NEEDED $needed, Depends '$depends';" \
  "lintian clean;" \
  "the crc it installs passed under qemu"
