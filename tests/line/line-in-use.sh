#!/usr/bin/env bash
# A serial line that one hubhost polls (a service's, say), and a second
# hubhost started on the same device by hand: the second must refuse the
# device at its start (status 2, saying it is in use) rather than put its
# requests between the first one's and garble both; the first one's passes
# never fail. A unit of the test's own (modbus-peer) answers on the line.
# Reading the first one's history with the same site file (`history=`,
# `tier=`) needs no line: it must work while the device is held.
# Usage: line-in-use.sh BUILD_DIR MODBUS_PEER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/pty.sh"

build=$(cd "$1" && pwd)
peer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
hubhost="$build/hubhost"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

sqlite_has_records() { [ "$(sqlite3 -readonly "$1" 'SELECT count(*) FROM record' 2>/dev/null)" -gt 0 ] 2>/dev/null; }

start_pty_pair || { echo "no pty pair"; exit 1; }
"$peer" --rtu ttySim --units 1,2 --log peer.log &
pids+=($!)
cat > site.json <<'JSON'
{"line": {"serial": "ttyHost"}, "units": [{"name": "u1", "unit": 1}, {"name": "u2", "unit": 2}]}
JSON

"$hubhost" --site site.json --history h.db --history-commit 0.2 --interval 0 pass=0 > first.txt 2>&1 &
first=$!
pids+=($first)
check "the first hubhost polls the line" poll 20 grep -q '^u2: pass 2: completed' first.txt

timeout 20 "$hubhost" --site site.json --interval 0 pass=2 > second.txt 2>&1
status=$?
check "a second hubhost on the same device ends at its start, status 2 (got $status)" [ "$status" -eq 2 ]
check "it says the device is in use" grep -q 'ttyHost.*in use' second.txt
check "it polled nothing" bash -c '! grep -q "pass [0-9]*:" "$1"' _ second.txt
check "the first one has stored records" poll 20 sqlite_has_records h.db
timeout 20 "$hubhost" --site site.json --history h.db history=u2.csv@u2 tier=minute:u1.csv@u1 > reader.txt 2>&1
status=$?
check "its history is read with the same site file while it polls, status 0 (got $status)" [ "$status" -eq 0 ]
check "the records of u2 are written" at_least 2 grep -c '^"*20' u2.csv
sed -n 1,3p reader.txt
before=$(grep -c '^u1: pass .*: completed' first.txt)
check "the first one's polling goes on" poll 20 at_least $((before + 2)) grep -c '^u1: pass .*: completed' first.txt
kill -TERM "$first"
wait "$first" 2>/dev/null
check "no pass of the first one failed" bash -c '! grep -q "pass [0-9]*: failed" "$1"' _ first.txt
grep "pass [0-9]*: failed" first.txt | head -3

summary line-in-use
