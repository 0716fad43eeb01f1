#!/usr/bin/env bash
# The export while another program holds the history file's lock (a sqlite3
# shell in an exclusive transaction), against a mosquitto broker of the
# test's own: passes and their states go on at their pace (the export's
# reads of the history never wait out SQLite's busy timeout, 5 s a pass);
# a reconnect meanwhile owes a catch-up, which waits for the file and then
# sends what was stored, followed by the state. Every wait polls for its
# condition with a generous bound.
# Usage: mqtt-locked.sh BUILD_DIR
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
passes() { grep -c '"event":"pass"' events.json; }
states() { grep -c "^tavik/unit/unit/state " sub.txt; }
histories() { grep -c "^tavik/unit/unit/history " sub.txt; }
# grown COUNTER FROM BY: COUNTER gives at least FROM + BY.
grown() { [ "$($1)" -ge $(($2 + $3)) ]; }

start_broker --persist || { check "the broker starts" false; summary; exit; }
# A subscriber the broker remembers across its restart (-c, QoS 1).
mosquitto_sub $(sub_args) -i tester -c -q 1 -v -t 'tavik/#' >> sub.txt 2>sub.err &
pids+=($!)
until_true 10 grep -q "as tester" "$broker_dir/broker.log"

# A state after every pass (--mqtt-heartbeat 0.001), passes 0.2 s apart.
"$hubhost" --history history.db --history-commit 0.2 --interval 0.2 --mqtt "$(broker_url)" \
  --mqtt-heartbeat 0.001 --events events.json pass=0 >hubhost.out 2>hubhost.err &
hubhost_pid=$!
pids+=($hubhost_pid)
check "states arrive" until_true 20 grown states 0 3

mkfifo lock.fifo
sqlite3 history.db <lock.fifo >locker.txt 2>&1 &
locker_pid=$!
pids+=($locker_pid)
exec 7>lock.fifo
printf 'BEGIN EXCLUSIVE;\n.print locked\n' >&7
until_true 10 grep -q "^locked" locker.txt
# Ten passes take 2 s; 30 s is the bound (ten took 50 s when every pass
# waited for the lock).
from=$(passes)
check "passes go on while the history is locked" until_true 30 grown passes "$from" 10
from=$(states)
check "and their states reach the broker" until_true 30 grown states "$from" 10

# The broker restarted while the file is still held: the catch-up it owes
# cannot read the history, and waits; the passes go on meanwhile.
stop_broker
check "hubhost tells the loss" until_true 20 grep -q "mqtt: lost the broker" hubhost.err
restart_broker 7>&-  # the broker must not hold the locker's input open
check "and the reconnect" until_true 60 bash -c '[ "$(grep -c "mqtt: connected" hubhost.err)" -ge 2 ]'
from=$(passes)
check "passes go on while the catch-up waits for the file" until_true 30 grown passes "$from" 10
from=$(states)
held=$(histories)
exec 7>&-
wait "$locker_pid" 2>/dev/null
check "the file free, the catch-up sends what was stored" until_true 30 grown histories "$held" 1
check "then the state follows" until_true 30 grown states "$from" 1
check "the catch-up never gave up" bash -c '! grep -q "catch-up stopped" hubhost.err'

kill -INT "$hubhost_pid"
wait "$hubhost_pid"
check "hubhost ends as asked" [ $? -eq 130 ]
summary
