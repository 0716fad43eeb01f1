#!/usr/bin/env bash
# Writes PROGRAM's man page, gzipped, from its --help and --version, running
# it under EMULATOR when one is given (a program built for another machine).
#   man-page.sh HELP2MAN OUTPUT DESCRIPTION PROGRAM [EMULATOR ...]
set -euo pipefail
help2man=$1 output=$2 description=$3 program=$4
shift 4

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
"$help2man" --no-info --section=1 --name="$description" "$run" | gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
