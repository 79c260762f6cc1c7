#!/usr/bin/env bash
# Prints the fenced block of a Markdown document (the README, a guide in docs/) that follows the
# line "<!-- test: NAME -->", without the indentation it has inside a list; fails when the
# document has no such block.
# Usage: readme_block.sh NAME DOCUMENT
set -euo pipefail
awk -v marker="<!-- test: $1 -->" '
  {
    line = $0
    sub(/^ +/, "", line)
    if (!marked) {
      if (line == marker) { marked = 1; indent = length($0) - length(line) }
    } else if (line ~ /^```/) {
      if (inside) { found = 1; exit }
      inside = 1
    } else if (inside) {
      print substr($0, indent + 1)
    }
  }
  END { exit found ? 0 : 1 }' "$2"
