#!/usr/bin/env bash
# The service unit against the hubhost it starts, without systemd: the
# status hubhost ends with when systemd stops the service (SIGTERM) must be
# one the unit counts as a clean end, or every `systemctl stop` leaves the
# unit failed. systemd counts a death by SIGTERM as clean by itself, but an
# exit status only when it is 0 or listed in SuccessExitStatus=.
# Usage: service-unit.sh BUILD_DIR UNIT_FILE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

build=$(cd "$1" && pwd)
unit=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

"$build/hubhost" --interval 0.2 --quiet --events events.jsonl pass=0 > run.txt 2>&1 &
run=$!
pids+=($run)
check "hubhost polls, as the unit runs it (--quiet, pass=0)" poll 20 grep -q '"pass"' events.jsonl
kill -TERM "$run"
wait "$run"
status=$?
clean=$(sed -n 's/^SuccessExitStatus=//p' "$unit" | tr ' ' '\n')
check "its status on SIGTERM, $status, is a clean end for the unit (0, or in SuccessExitStatus=)" \
  bash -c '[ "$1" -eq 0 ] || grep -qx -- "$1" <<<"$2"' _ "$status" "$clean"

summary service-unit
