#!/usr/bin/env bash
# Prints the Debian changelog made from CHANGES.md, so that the two never differ: each
# "## VERSION - DATE" section becomes an entry, each "- " item a "  * " line, and its
# continuation lines stay indented beneath it. Fails on anything else, and on a line that
# would be too long for Debian's 80 columns.
# Usage: debian_changelog.sh CHANGES.md MAINTAINER
set -euo pipefail
awk -v maintainer="$2" '
  function close_entry() {
    if (date != "") printf "\n -- %s  %s 12:00:00 +0000\n", maintainer, date
  }
  function fail(why) { printf "CHANGES.md line %d: %s\n", NR, why > "/dev/stderr"; failed = 1; exit 1 }
  /^## [0-9.]+ - / {
    if (date != "") { close_entry(); printf "\n" }
    version = $2
    date = substr($0, index($0, " - ") + 3)
    printf "crc (%s) unstable; urgency=medium\n\n", version
    next
  }
  date == "" || /^$/ { next }
  length($0) > 76 { fail("longer than 76 characters") }
  /^- / { print "  * " substr($0, 3); next }
  /^  [^ ]/ { print "    " substr($0, 3); next }
  { fail("not an item of a version") }
  END { if (!failed) close_entry() }' "$1"
