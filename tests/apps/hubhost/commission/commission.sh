#!/usr/bin/env bash
# Commissioning a line with hubhost, against units of the test's own
# (modbus-peer, and pty-unit.py on the master side of a pty of its own):
# read= and capture=, the capture served back by tavik-sim and polled into
# a history word for word.
# Usage: commission.sh BUILD_DIR MODBUS_PEER
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
support="$here/../../../support"
source "$support/checks.sh"
source "$support/pty.sh"
source "$support/record-words.sh"

build=$(cd "$1" && pwd)
peer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$support/scratch.sh"

status_of() { "$@" >out.txt 2>&1; echo $?; }

# --- Usage errors: the steps' values, and a run without a real line.
for step in read read=2100 read=2100:0 read=2100:126 read=65535:2 read=x:1 capture capture=; do
  check "$step: a usage error" [ "$(status_of "$hubhost" --serial /dev/null "$step")" -eq 2 ]
done
check "read= without a line: a usage error" [ "$(status_of "$hubhost" read=2100:1)" -eq 2 ]
check "capture= without a line: a usage error" [ "$(status_of "$hubhost" capture=c.json)" -eq 2 ]
check "the reason says why" grep -q 'reads a real line' out.txt

# --- read= and capture= from two units whose every register holds its own
# address, on one line.
start_pty_pair || exit 1
"$peer" --rtu ttySim --own-addresses --units 3,7 &
pids+=($!)
peer_pid=$!
sleep 0.2
cat > site.json <<EOF
{"line": {"serial": "$work/ttyHost", "timeout": 0.5},
 "units": [{"name": "ac3", "unit": 3}, {"name": "ac7", "unit": 7}]}
EOF
out=$(timeout 30 "$hubhost" --site site.json --events events.txt read=2139:2@ac7 capture=cap.json 2>&1)
check "read: the words in hex and decimal, with the time" \
  bash -c 'grep -qE "^ac7: read 2139:2 at [0-9-]{10}T[0-9:.]{12}:$" <<<"$1" &&
           grep -qE "^ac7:    2140  0x085c   2140$" <<<"$1"' _ "$out"
check "read: an event with the words" grep -q '"args":\[2139,2,\[2139,2140\]\],"event":"read","unit":"ac7"' events.txt
check "capture: each unit's poll plan read" \
  [ "$(grep -c 'capture: 101 registers in 31 reads' <<<"$out")" -eq 2 ]
check "capture: the file names the units, the time and the line" \
  bash -c 'jq -e ".capture.names == {\"3\": \"ac3\", \"7\": \"ac7\"} and
                 (.capture.time | test(\"Z$\")) and .capture.line.baud == 9600 and
                 .capture.line.parity == \"none\" and (.units | keys) == [\"3\", \"7\"] and
                 .units[\"7\"][\"3187\"] == 3187" cap.json >/dev/null'
check "capture: no write went to a unit" \
  bash -c '! grep -q "capture only reads" <<<"$1"' _ "$out"
kill "$peer_pid"
wait "$peer_pid" 2>/dev/null

# tavik-sim serves the capture back (its units taken from the file); a pass
# of each unit stores the record the peer's registers made, word for word.
"$sim" --serial ttySim --registers cap.json 2>sim.log &
pids+=($!)
sim_pid=$!
wait_for sim.log "serving unit"
check "tavik-sim serves the captured units" grep -q 'serving units 3 7 on ttySim' sim.log
out=$(timeout 30 "$hubhost" --site site.json --history ac3.db pass@ac3 2>&1)
check "the captured unit's pass completes" grep -q 'pass 1: completed' <<<"$out"
check "its record is the peer's, word for word" stored_words_hold_addresses ac3.db
out=$(timeout 30 "$hubhost" --site site.json --history ac7.db pass@ac7 2>&1)
check "and the other unit's" stored_words_hold_addresses ac7.db
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null

# A unit that does not answer: read= and capture= fail (status 1), and no
# capture file is written.
out=$(timeout 30 "$hubhost" --serial ttyHost --slave 9 --timeout 0.05 --retries 0 read=2100:1 \
  capture=none.json 2>&1)
status=$?
check "a silent unit: status 1" [ "$status" -eq 1 ]
check "a silent unit: read says why" grep -q 'read 2100:1: no reply (timeout)' <<<"$out"
check "a silent unit: no capture file" [ ! -e none.json ]

summary "commissioning"
