#!/usr/bin/env bash
# The clock's marks on the broker: hubhost with --history exports its
# simulated unit to a mosquitto broker of the test's own, its clock moved
# through HUBHOST_CLOCK_FILE (never the machine's). A state carries "clock"
# while the clock is not synchronised, none once it is, "stepped" for the
# pass across a step; the records stored while the broker was away and the
# clock untrusted follow on the history topic, each with the mark the
# history stored it with. Every wait polls for its condition with a
# generous bound.
# Usage: mqtt-clock.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../support/checks.sh"

build=$(cd "$1" && pwd)
hubhost="$build/hubhost"
source "$here/../../../support/scratch.sh"
source "$here/../../../support/broker.sh"

# until_true SECONDS COMMAND...: polls COMMAND every tenth of a second until
# it succeeds; fails after SECONDS.
until_true() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
# The payloads of a topic of the unit, one a line, from line FROM on.
on_topic() { tail -n +"${2:-1}" sub.txt | grep "^tavik/unit/unit/$1 " | cut -d' ' -f2-; }
lines() { wc -l < sub.txt; }
# some_state FROM FILTER: a state from line FROM on of which jq's FILTER is true.
some_state() { on_topic state "$1" | jq -e --slurp "any(.[]; $2)" >/dev/null; }
sql() { sqlite3 -cmd ".timeout 5000" history.db "$1"; }
jq_true() { jq -e "$@" >/dev/null; }
# set_clock OFFSET_MS SYNCHRONISED: what the history's clock says from now on.
set_clock() { echo "$1 $2" > clock.new && mv clock.new clock.txt; }

start_broker --persist || { check "the broker starts" false; summary; exit; }
# A subscriber the broker remembers across its restart (-c, QoS 1).
mosquitto_sub $(sub_args) -i tester -c -q 1 -v -t 'tavik/#' >> sub.txt 2>sub.err &
pids+=($!)
until_true 10 grep -q "as tester" "$broker_dir/broker.log"

set_clock 0 0
HUBHOST_CLOCK_FILE=clock.txt "$hubhost" --history history.db --history-commit 0.2 --interval 0.2 \
  --mqtt "$(broker_url)" --events events.json pass=0 >hubhost.out 2>hubhost.err &
hubhost_pid=$!
pids+=($hubhost_pid)

check "a state while the kernel calls the clock unsynchronised carries the mark" \
  until_true 20 some_state 1 '.clock == "unsynchronised"'
check "it is said once" until_true 10 grep -q "the clock is not to be trusted" hubhost.err

from=$(lines)
set_clock 0 1
check "once synchronised, a state without a mark follows" until_true 20 some_state "$from" 'has("clock") | not'

from=$(lines)
set_clock 3600000 1
check "a step of an hour: the state across it is marked stepped" \
  until_true 20 some_state "$from" '.clock == "stepped"'
check "and the one after it is not" until_true 20 bash -c \
  'on_topic() { tail -n +"$2" sub.txt | grep "^tavik/unit/unit/$1 " | cut -d" " -f2-; }
   on_topic state "$1" | jq -e --slurp "(map(.clock == \"stepped\") | index(true)) as \$i
     | \$i != null and any(.[\$i + 1:][]; has(\"clock\") | not)" >/dev/null' _ "$from"

# The broker away while the clock is untrusted again: what was stored
# meanwhile follows on the history topic, each record with its mark.
set_clock 3600000 0
until_true 20 some_state "$from" '.clock == "unsynchronised"'
stop_broker
check "hubhost tells the loss" until_true 20 grep -q "mqtt: lost the broker" hubhost.err
stored_while_away() { [ "$(sql "SELECT count(*) FROM record WHERE clock = 1")" -ge 10 ]; }
until_true 30 stored_while_away
restart_broker
check "the records stored while the broker was away follow on the history topic" \
  until_true 60 bash -c '[ "$(grep -c "^tavik/unit/unit/history " sub.txt)" -ge 5 ]'
# Each record's mark as stored, as words: {"ID": "unsynchronised", ...}.
stored=$(sqlite3 -json history.db "SELECT id, clock FROM record" | jq -c 'map({key: (.id | tostring),
  value: ([if .clock % 2 == 1 then "unsynchronised" else empty end,
           if (.clock / 2 | floor) % 2 == 1 then "stepped" else empty end,
           if (.clock / 4 | floor) % 2 == 1 then "before-build" else empty end] | join(" "))}) | from_entries')
sent=$(on_topic history | jq -c --slurp 'map({record, clock})')
check "each record on the history topic carries the mark it was stored with" \
  jq_true -n --argjson stored "$stored" --argjson sent "$sent" \
    'all($sent[]; ($stored[.record | tostring] // "absent") == (.clock // ""))'
check "the ones stored while the broker was away among them" \
  jq_true -n --argjson sent "$sent" '[$sent[] | select(.clock == "unsynchronised")] | length >= 5'

kill -INT "$hubhost_pid"
wait "$hubhost_pid"
check "hubhost ends as asked" [ $? -eq 130 ]
summary
