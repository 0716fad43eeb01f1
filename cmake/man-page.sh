#!/usr/bin/env bash
# Writes PROGRAM's man page, gzipped, from its --help and --version and the
# extra sections in SECTIONS (help2man's include format), running it under
# EMULATOR when one is given (a program built for another machine).
#   man-page.sh HELP2MAN OUTPUT DESCRIPTION SECTIONS PROGRAM [EMULATOR ...]
set -euo pipefail
help2man=$1 output=$2 description=$3 sections=$4 program=$5
shift 5

run=$program
if [ $# -gt 0 ]; then
  # help2man runs one executable: a wrapper named like the program.
  wrappers=$(mktemp -d)
  trap 'rm -rf "$wrappers"' EXIT
  run="$wrappers/$(basename "$program")"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$program" >"$run"
  chmod +x "$run"
fi
mkdir -p "$(dirname "$output")"
"$help2man" --no-info --section=1 --name="$description" --include="$sections" "$run" | gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
