#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks what it holds, installs it with dpkg into
# a private root (leaving the system's packages alone) and runs the installed crc.
# Usage: package_test.sh BUILD_DIR ARCHITECTURE [EMULATOR WORDS...]
set -euo pipefail
build=$1
arch=$2
shift 2
launcher=("$@")

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb=$(echo "$work"/out/crc_*_"$arch".deb)
[ -f "$deb" ] || fail "no $arch package in $(ls "$work/out")"

listing=$(dpkg-deb -c "$deb")
grep -qE ' \./usr/bin/crc$' <<<"$listing" || fail "package lacks usr/bin/crc: $listing"
for path in usr/share/man/man1/crc.1.gz usr/share/doc/crc/copyright usr/share/doc/crc/changelog.gz; do
  grep -qE " \./${path//./\\.}\$" <<<"$listing" || fail "package lacks $path: $listing"
done

# Debian's own checker: no error and no warning (informational tags are listed in the README).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian reports errors or warnings"
  echo "lintian: no errors or warnings"
fi
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "wrong architecture"

# The C library the package asks for is what a Debian 12 system has.
depends=$(dpkg-deb -f "$deb" Depends)
if [ -n "$depends" ] && [ "$arch" = "$(dpkg --print-architecture)" ]; then
  wanted=$(sed -n 's/^libc6 (>= \(.*\))$/\1/p' <<<"$depends")
  have=$(dpkg-query -W -f='${Version}' libc6)
  dpkg --compare-versions "$have" ge "$wanted" || fail "libc6 $have is older than $wanted"
fi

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
