# shellcheck shell=bash
# Minimal Debian roots for the tests that need a machine with nothing installed, sourced by them:
# debootstrap from the Debian archive this machine's apt uses, with this machine's settings for
# reaching it, and /proc, /sys and /dev mounted; everything is unmounted and removed on exit.
# The sourcing script sets `set -euo pipefail` and defines fail().

# Prints the first Debian archive that this machine's apt uses.
debian_mirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v -e security -e '^$' | head -1 || true)
  if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) [a-z]* .*/\2/p' /etc/apt/sources.list |
      grep -v security | head -1)
  fi
  [ -n "$mirror" ] || fail "no Debian archive in this machine's apt sources"
  echo "$mirror"
}

# debian_root VARIANT RELEASE: makes the root $root (debootstrap's minbase or buildd variant) in
# the new work folder $work, and removes both on exit.
debian_root() {
  local mirror start
  mirror=$(debian_mirror)
  work=$(mktemp -d /var/tmp/crc-root.XXXXXX)
  root=$work/root
  debian_root_mounts=()
  trap debian_root_remove EXIT
  start=$SECONDS
  debootstrap --variant="$1" "$2" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; fail "debootstrap --variant=$1 $2 failed"; }
  echo "debootstrap --variant=$1 $2: $((SECONDS - start)) s"
  # Settings of how this machine reaches the archive (checks, proxies) come along.
  grep -l '^Acquire::' /etc/apt/apt.conf.d/* 2>/dev/null | xargs -r cp -t "$root/etc/apt/apt.conf.d/"
  local target
  for target in proc sys dev dev/pts; do
    mkdir -p "$root/$target"
    case $target in
      proc) mount -t proc proc "$root/proc" ;;
      *) mount --bind "/$target" "$root/$target" ;;
    esac
    debian_root_mounts+=("$root/$target")
  done
}

debian_root_remove() {
  local i
  for ((i = ${#debian_root_mounts[@]} - 1; i >= 0; i--)); do
    umount "${debian_root_mounts[i]}" || umount -l "${debian_root_mounts[i]}" || true
  done
  rm -rf --one-file-system "$work"
}

# copy_checkout FOLDER: copies the checkout's tracked files (of the checkout around this file)
# into FOLDER.
copy_checkout() {
  local source_dir
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$1"
  git -C "$source_dir" ls-files -z | tar -C "$source_dir" --null -T - -c | tar -x -C "$1"
}

# in_root USER FOLDER COMMAND: runs COMMAND in FOLDER inside the root as USER, as a login on it
# would.
in_root() {
  local home=/root
  [ "$1" = root ] || home=/home/$1
  chroot --userspec="$1:$1" "$root" /usr/bin/env -i HOME="$home" USER="$1" TERM=dumb \
    LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd $2 && $3" </dev/null
}
