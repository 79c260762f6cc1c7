#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks what it holds, installs it with dpkg into
# a private root (leaving the system's packages alone) and runs the installed crc. Beside it,
# `cmake --install` into a folder of its own: cpack's staging leaves that install's manifest as
# it was, and the uninstall target removes that install and nothing that cpack staged.
# Usage: package_test.sh BUILD_DIR ARCHITECTURE [EMULATOR WORDS...]
set -euo pipefail
build=$(cd "$1" && pwd)
arch=$2
shift 2
launcher=("$@")
# dpkg runs ldconfig and start-stop-daemon, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
source "$(dirname "$0")/install_records.sh"
keep_install_records "$build" "$work/records"
cleanup() {
  restore_install_records
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort | xargs)
echo "not crc's" >"$prefix/bin/other"
for example in protect-image check-image; do
  [ -x "$prefix/share/doc/crc/examples/$example" ] || fail "cmake --install left out executable $example"
done
manifest=$(cat "$build/install_manifest.txt")
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
[ "$(cat "$build/install_manifest.txt")" = "$manifest" ] ||
  fail "cpack changed install_manifest.txt: $(cat "$build/install_manifest.txt")"
cmake --build "$build" --target uninstall >/dev/null || fail "the uninstall target failed"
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
header=$(readelf -h "$elf")
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }
case "$(field Class) $(field Data | cut -d, -f2 | xargs) $(field Machine)" in
  "ELF64 little endian Advanced Micro Devices X86-64") elf_arch=amd64 ;;
  "ELF64 little endian AArch64") elf_arch=arm64 ;;
  "ELF32 little endian ARM")
    if field Flags | grep -q hard-float; then elf_arch=armhf; else elf_arch=armel; fi ;;
  "ELF32 little endian Intel 80386") elf_arch=i386 ;;
  "ELF64 big endian IBM S/390") elf_arch=s390x ;;
  "ELF64 little endian PowerPC64") elf_arch=ppc64el ;;
  "ELF64 little endian RISC-V") elf_arch=riscv64 ;;
  *) fail "unknown machine: $(field Class) $(field Data) $(field Machine)" ;;
esac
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

crc=("${launcher[@]}" "$root/usr/bin/crc")
printf abc >"$work/data"
[ "$("${crc[@]}" -a "$work/data")" = $'crc=9738\r' ] || fail "add mode output"
[ "$(od -An -tx1 "$work/data" | xargs)" = "61 62 63 97 38" ] || fail "trailer bytes"
[ "$("${crc[@]}" -c "$work/data")" = $'crc=9738,crc_file=9738\r' ] || fail "check mode output"
printf 'abc\x97\x39' >"$work/data"
status=0
"${crc[@]}" -c "$work/data" >/dev/null || status=$?
[ "$status" = 250 ] || fail "mismatch status $status"
echo "package $(basename "$deb") installs a working crc"
