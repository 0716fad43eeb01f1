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
for step in read capture capture=; do
  check "$step: a usage error" [ "$(status_of "$hubhost" --serial /dev/null "$step")" -eq 2 ]
done
# read='s range: digits on either side of one colon, within the registers;
# anything else is refused with the form expected (the status alone would
# not tell it from /dev/null's own refusal).
for step in read=2100 read=2100:0 read=2100:126 read=65535:2 read=65536:1 read=x:1 "read= 5:1" \
            "read=5: 1" "read=5:1 " "read=+5:1" "read=5:-1" "read= -1:1" read=0x10:1 read=5:1:2 \
            read=:1 read=100000:1; do
  status=$(status_of "$hubhost" --serial /dev/null "$step")
  check "'$step': a usage error naming the step and its form" \
    bash -c '[ "$1" -eq 2 ] && grep -qF "hubhost: step \"$2\": expected START:COUNT, START 0-65535" out.txt' \
    _ "$status" "$step"
done
check "read= without a line: a usage error" [ "$(status_of "$hubhost" read=2100:1)" -eq 2 ]
check "capture= without a line: a usage error" [ "$(status_of "$hubhost" capture=c.json)" -eq 2 ]
check "the reason says why" grep -q 'reads a real line' out.txt
# A site of several lines: the steps' connection, settings and site file
# are one line's.
cat > lines.json <<'JSON'
{"lines": [{"name": "a", "units": [{"name": "a1"}]}, {"name": "b", "units": [{"name": "b1"}]}]}
JSON
for step in scan read=2100:1 capture=c.json monitor=1; do
  check "$step on a site of two lines: a usage error" \
    [ "$(status_of "$hubhost" --site lines.json "$step")" -eq 2 ]
  check "$step: the reason says why" grep -qF "step \"$step\" is for a site of one line (this one has 2): give --serial, --tcp or a site file with one \"line\"" out.txt
done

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

kill "$pty_pid"
wait "$pty_pid" 2>/dev/null

# --- scan: usage errors.
for args in "--serial /dev/null --scan-bauds 9601 scan" "--serial /dev/null --scan-bauds 9600,9600 scan" \
            "--serial /dev/null --scan-framings 8X1 scan" "--serial /dev/null scan=0" \
            "--serial /dev/null scan=1-248" "--serial /dev/null scan=3,3" \
            "--serial /dev/null scan@unit" "--serial /dev/null --scan-timeout 0 scan" \
            "--tcp 127.0.0.1:1502 --scan-bauds 9600 scan" "scan"; do
  # shellcheck disable=SC2086
  check "$args: a usage error" [ "$(status_of "$hubhost" $args)" -eq 2 ]
done
# The scan's options without a scan step would do nothing: refused, named.
for option in "--scan-bauds 9600" "--scan-framings 8E1" "--scan-timeout 1" "--scan-site s.json"; do
  # shellcheck disable=SC2086
  status=$(status_of "$hubhost" --serial /dev/null $option read=2100:1)
  check "$option without a scan step: a usage error naming it" \
    bash -c '[ "$1" -eq 2 ] && grep -qx "hubhost: ${2%% *} needs the scan step" out.txt' _ "$status" "$option"
done

# --- scan over two speeds: units of the test's own at 19200, deaf at any
# other speed, as a UART is; the site file it writes polls them.
/usr/bin/python3 "$support/pty-unit.py" unit.path unit.log --units 3,7 --baud 19200 &
pids+=($!)
for _ in $(seq 50); do [ -s unit.path ] && break; sleep 0.1; done
device=$(cat unit.path)
out=$(timeout 60 "$hubhost" --serial "$device" --timeout 0.4 --retries 2 --pause 0.005 --events scan.txt \
  --scan-bauds 9600,19200 --scan-site found.json scan=1-20 2>scan.err)
check "scan: units 3 and 7 answer at 19200" \
  bash -c 'grep -q "^scan: unit 3 answers at 19200 8N1 in [0-9.]* ms$" <<<"$1" &&
           grep -q "^scan: unit 7 answers at 19200 8N1 in [0-9.]* ms$" <<<"$1" &&
           grep -q "^scan: 2 units found at 19200 8N1$" <<<"$1"' _ "$out"
check "scan: an event for each unit found" \
  [ "$(grep -c '"event":"unit-found"' scan.txt)" -eq 2 ]
check "scan: each address asked once at each speed" \
  bash -c '[ "$(grep -c " deaf 9600 " unit.log)" -eq 20 ] && [ "$(grep -c " heard 19200 " unit.log)" -eq 20 ] &&
           [ "$(awk "\$2 != \"reply\" { print \$3, \$5 }" unit.log | sort | uniq -d | wc -l)" -eq 0 ]'
# After each reply the line stays quiet for its frame's silence (1.82 ms at
# 19200 baud) before the next request.
shortest_quiet() {
  awk '$2 == "reply" { replied = $1; next } replied { q = $1 - replied; if (!m || q < m) m = q; replied = 0 }
       END { print m + 0 }' unit.log
}
check "scan: the line's silence after each reply ($(shortest_quiet) ms)" \
  awk -v q="$(shortest_quiet)" 'BEGIN { exit !(q >= 1.82) }'
check "scan: no progress bar off a terminal" bash -c '! grep -q "\[#" scan.err'
out=$(timeout 30 "$hubhost" --site found.json --history found.db pass 2>&1)
check "the scan's site file polls both units" [ "$(grep -c 'pass 1: completed' <<<"$out")" -eq 2 ]
check "at 19200" bash -c 'jq -e ".line.baud == 19200 and .line.parity == \"none\" and .line.stopBits == 1" \
  found.json >/dev/null'
check "with the line's timeout, retries and pause" \
  bash -c 'jq -e ".line.timeout == 0.4 and .line.retries == 2 and .line.pause == 0.005" found.json >/dev/null'
check "their records hold their registers" stored_words_hold_addresses found.db

# A site file made read-only, or a link, is not replaced: the scan says so
# and fails as a file that cannot be written does.
cp found.json kept.json
chmod 444 kept.json
ln -s kept.json link.json
for target in kept.json link.json; do
  out=$(timeout 30 "$hubhost" --serial "$device" --baud 19200 --scan-site "$target" scan=3 2>&1)
  status=$?
  check "--scan-site $target, not to be replaced: status 1, and why" \
    bash -c '[ "$1" -eq 1 ] && grep -q "^hubhost: $2: \(read-only\|a symbolic link\), not replaced" <<<"$3"' \
    _ "$status" "$target" "$out"
done
check "the read-only file and the link are as they were" \
  bash -c 'cmp -s found.json kept.json && [ -L link.json ] && [ ! -e kept.json.part ]'

# On a terminal, a bar; stopped by Ctrl-C, the scan keeps what it found.
: > unit.log
rm -f found.json
script -qec "$hubhost --serial $device --scan-bauds 19200 --scan-timeout 0.2 --scan-site found.json scan" \
  typescript >/dev/null 2>&1 &
pids+=($!)
script_pid=$!
poll 20 grep -q " heard 19200 1 12 " unit.log
hub_pid=$(pgrep -f -n "hubhost --serial $device --scan-bauds")
kill -INT "$hub_pid"
wait "$script_pid"
status=$?
check "Ctrl-C: the scan stops, status 130" \
  bash -c '[ "$1" -eq 130 ] && grep -q "stopped after" typescript' _ "$status"
check "Ctrl-C: the units found are in the site file" \
  bash -c 'jq -e "[.units[].unit] == [3, 7] and .line.baud == 19200" found.json >/dev/null'
check "on a terminal: a progress bar" grep -q 'scan 19200 8N1 \[#* *\] [0-9]*/247, 2 found' typescript

# Over TCP, a gateway answers for a unit that is gone with exception 10 or
# 11 of its own: no unit there, so neither a line nor a member of the site
# file, while a unit that answers exception 2 is one.
"$sim" --tcp 127.0.0.1:0 --slaves 2,5,6 --gateway-exception 5:11 --gateway-exception 6:10 2>gateway.log &
pids+=($!)
gateway_pid=$!
wait_for gateway.log "serving units"
gateway_port=$(sed -n 's/.*on 127.0.0.1:\([0-9]*\).*/\1/p' gateway.log)
out=$(timeout 30 "$hubhost" --tcp "127.0.0.1:$gateway_port" --scan-site gateway.json scan=1-6 2>&1)
check "scan through a gateway: only the unit that answers" \
  bash -c 'grep -q "^scan: unit 2 answers" <<<"$1" && ! grep -q "^scan: unit [56] answers" <<<"$1" &&
           grep -q "^scan: 1 unit found" <<<"$1"' _ "$out"
check "scan through a gateway: the site file names only that unit" \
  bash -c 'jq -e "[.units[].unit] == [2]" gateway.json >/dev/null'
kill "$gateway_pid"
wait "$gateway_pid" 2>/dev/null
# The gateway gone: the scan says it cannot reach it, not that no unit is there.
out=$(timeout 30 "$hubhost" --tcp "127.0.0.1:$gateway_port" scan=1-3 2>&1)
check "scan of a gateway that refuses the connection says so" \
  bash -c 'grep -q "cannot open TCP 127.0.0.1:$2.*Connection refused" <<<"$1"' _ "$out" "$gateway_port"

# A gateway that serves one connection at a time: after a pass, whose
# connection stays open, the steps still reach the unit.
/usr/bin/python3 "$support/one-connection-gateway.py" one.port 4 &
pids+=($!)
one_pid=$!
poll 5 test -s one.port
one_port=$(cat one.port)
for step in read=2100:2 capture=one.json scan=3-5; do
  out=$(timeout 30 "$hubhost" --tcp "127.0.0.1:$one_port" --slave 4 --timeout 0.5 pass "$step" 2>&1)
  status=$?
  check "one connection at a time: $step after a pass reaches the unit" \
    bash -c '[ "$1" -eq 0 ] && ! grep -q "no reply\|0 units found" <<<"$2"' _ "$status" "$out"
done
kill "$one_pid"
wait "$one_pid" 2>/dev/null

summary "commissioning"
