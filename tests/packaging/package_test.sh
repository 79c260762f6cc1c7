#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks what it holds, installs it with dpkg into
# a private root (leaving the system's packages alone) and runs the installed crc. Beside it,
# `cmake --install` into a folder of its own writes nothing into the build tree (which an install
# with sudo would leave root's), and the uninstall script removes that install and nothing that
# cpack staged.
# Usage: package_test.sh BUILD_DIR ARCHITECTURE [EMULATOR WORDS...]
set -euo pipefail
build=$(cd "$1" && pwd)
arch=$2
shift 2
launcher=("$@")
here=$(cd "$(dirname "$0")" && pwd)
# dpkg runs ldconfig and start-stop-daemon, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ctest's own log is the one file of the build tree that may change meanwhile.
touch "$work/before-install"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
written=$(find "$build" -newer "$work/before-install" -not -path "$build/Testing/*" | head -5)
[ -z "$written" ] || fail "cmake --install wrote into the build tree: $written"
installed=$(cd "$prefix" && find . -type f | sort | xargs)
echo "not crc's" >"$prefix/bin/other"
for example in protect-image check-image; do
  [ -x "$prefix/share/doc/crc/examples/$example" ] || fail "cmake --install left out executable $example"
done
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
cmake -D prefix="$prefix" -P "$here/../../cmake/uninstall.cmake" >/dev/null || fail "uninstall failed"
left=$(cd "$prefix" && find . | sort | xargs)
[ "$left" = ". ./bin ./bin/other ./include ./lib ./lib/cmake ./lib/pkgconfig ./share ./share/doc ./share/man ./share/man/man1" ] ||
  fail "after uninstall, the prefix holds: $left (installed: $installed)"
staged=$(echo "$work"/out/_CPack_Packages/*/DEB/crc-*/usr/bin/crc)
[ -f "$staged" ] || fail "uninstall removed what cpack staged: $(cd "$work/out" && find . | head)"
echo "uninstall: removed $installed; kept what cpack staged"
deb=$(echo "$work"/out/crc_*_"$arch".deb)
[ -f "$deb" ] || fail "no $arch package in $(ls "$work/out")"

listing=$(dpkg-deb -c "$deb")
grep -qE ' \./usr/bin/crc$' <<<"$listing" || fail "package lacks usr/bin/crc: $listing"
for path in usr/share/man/man1/crc.1.gz usr/share/doc/crc/copyright usr/share/doc/crc/changelog.gz; do
  grep -qE " \./${path//./\\.}\$" <<<"$listing" || fail "package lacks $path: $listing"
done
! grep -q installed-files <<<"$listing" || fail "the package holds an install's record: $listing"
# The board scripts, executable.
for path in usr/share/doc/crc/examples/protect-image usr/share/doc/crc/examples/check-image; do
  grep -qE "^-rwxr-xr-x .* \./$path\$" <<<"$listing" || fail "package lacks executable $path: $listing"
done

# Debian's own checker: no error and no warning (informational tags are listed in the README).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian reports errors or warnings"
  echo "lintian: no errors or warnings"
fi

binary="$work/binary"
mkdir "$binary"
dpkg-deb -x "$deb" "$binary"
elf="$binary/usr/bin/crc"

# The Architecture field names the machine that the packaged binary's ELF header names.
elf_arch=$(bash "$here/elf_architecture.sh" "$elf") || fail "$elf_arch"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ "$elf_arch" = "$arch" ] || fail "Architecture $arch, but the binary is built for $elf_arch"

# Depends names the C library at the newest version the binary asks of it (its version needs),
# and nothing for a static binary. Where the package is for this machine, dpkg-shlibdeps, which
# reads Debian's own records of the C library, must agree.
depends=$(dpkg-deb -f "$deb" Depends)
newest=$(readelf -V "$elf" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -1)
if [ -z "$newest" ]; then
  [ -z "$depends" ] || fail "a binary that needs no C library depends on: $depends"
else
  [ "$depends" = "libc6 (>= $newest)" ] || fail "Depends is '$depends', the binary needs GLIBC_$newest"
fi
if [ "$arch" = "$(dpkg --print-architecture)" ] && command -v dpkg-shlibdeps >/dev/null; then
  mkdir -p "$work/source/debian"
  printf 'Source: crc\n\nPackage: crc\nArchitecture: any\n' >"$work/source/debian/control"
  shlibs=$(cd "$work/source" && dpkg-shlibdeps -O "$elf" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ "$shlibs" = "$depends" ] || fail "Depends is '$depends', dpkg-shlibdeps says '$shlibs'"
  # The C library the package asks for is what this system has.
  if [ -n "$depends" ]; then
    have=$(dpkg-query -W -f='${Version}' libc6)
    dpkg --compare-versions "$have" ge "$newest" || fail "libc6 $have is older than $newest"
  fi
fi
echo "package: Architecture $arch, Depends '${depends}'"

root="$work/root"
admin="$work/admin"
mkdir -p "$root" "$admin/info" "$admin/updates"
touch "$admin/status"
dpkg --force-not-root --force-depends --force-architecture --force-script-chrootless \
  --root="$root" --admindir="$admin" --instdir="$root" -i "$deb" >/dev/null
dpkg --admindir="$admin" -s crc | grep -q '^Status: install ok installed' || fail "dpkg did not install it"

bash "$here/installed_crc_cases.sh" "${launcher[@]}" "$root/usr/bin/crc" || fail "the installed crc"
echo "package $(basename "$deb") installs a working crc"
