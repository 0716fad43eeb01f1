#!/usr/bin/env bash
# The monitor on a multi-drop line of the test's own: one process copies
# bytes among four ptys (support/multidrop.py): the test's master
# (monitor-master.py, its own framing and CRC) polls the test's unit
# (modbus-peer, every register its own address) with the poll plan's reads,
# then reads tavik-sim, which sends noise after its replies; hubhost
# listens on the fourth. Nothing may come from hubhost's drop;
# its exchange events are what the master sent and got; the unit's passes
# complete from what was heard, and its records are stored word for word.
# The framing it asks the kernel for is read from strace, since a pty
# clears PARENB. With watch after it, in a terminal (a pane of tmux's,
# typed into and read), the watch screen shows the passes heard.
# Usage: monitor.sh BUILD_DIR MODBUS_PEER
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
support="$here/../../../support"
source "$support/checks.sh"
source "$support/record-words.sh"

build=$(cd "$1" && pwd)
peer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
hubhost="$build/hubhost"
source "$support/scratch.sh"
export LANG=C.UTF-8
socket="hubhost-monitor-$$"
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null; end_scratch' EXIT
# strace's children: LeakSanitizer cannot run under ptrace.
no_leaks="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

status_of() { "$@" >out.txt 2>&1; echo $?; }

# --- Usage errors: no serial line, a bad duration.
for args in "monitor" "--tcp 127.0.0.1:1502 monitor" "--serial /dev/null monitor=0" \
            "--serial /dev/null monitor=x"; do
  # shellcheck disable=SC2086
  check "$args: a usage error" [ "$(status_of "$hubhost" $args)" -eq 2 ]
done
status_of "$hubhost" monitor >/dev/null
check "the reason says why" grep -q 'listens to a serial line' out.txt

# --- The line: drop 0 the master's, 1 the unit's, 2 hubhost's, 3
# tavik-sim's (unit 2, two bytes of noise after each reply).
/usr/bin/python3 "$support/multidrop.py" paths line.log 4 &
pids+=($!)
for _ in $(seq 50); do [ -s paths ] && break; sleep 0.1; done
mapfile -t drop < paths
# The unit leaves its 40th request unanswered: the master times out and
# asks again.
"$peer" --rtu "${drop[1]}" --own-addresses --drop 40 &
pids+=($!)
"$build/tavik-sim" --serial "${drop[3]}" --slave 2 --noise-after 00ff 2>sim.log &
pids+=($!)
check "tavik-sim serves unit 2" wait_for sim.log "serving unit 2"
"$hubhost" --serial "${drop[2]}" --timeout 1 --events events.txt --history unit.db monitor \
  >host.out 2>&1 &
host_pid=$!
pids+=("$host_pid")
check "hubhost listens" wait_for host.out "^monitor: listening on ${drop[2]} 9600 8N1 until stopped$"
timeout 120 /usr/bin/python3 "$here/monitor-master.py" "${drop[0]}" master.log --cycles 3 --other 2
check "the master's polling done" [ $? -eq 0 ]
# Every request the master sent, but the garbled one, is an exchange.
sent=$(grep -vc '"garbled"' master.log)
heard() { grep -c '"event":"exchange"' events.txt; }
check "hubhost heard every exchange" poll 30 at_least "$sent" heard
kill -TERM "$host_pid"
wait "$host_pid"
check "a stop signal ends it as one" [ $? -eq 143 ]

check "not a byte came from hubhost's drop" bash -c '! grep -q "^from 2 " line.log'
jq -c 'select(.outcome != "garbled") | [.unit, .function, .register, .count, .outcome]' \
  master.log >sent.txt
jq -c 'select(.event == "exchange") | .args | [.unit, .function, .register, .count, .outcome]' \
  events.txt >heard.txt
check "the exchanges are the master's, in order, with their outcomes" diff sent.txt heard.txt
check "each answered exchange is timed" \
  bash -c '[ -z "$(jq -c "select(.event == \"exchange\" and .args.outcome != \"timeout\" and
                               (.args.ms | type) != \"number\")" events.txt)" ]'
check "three passes completed from what was heard" \
  [ "$(grep -c '"args":\[[0-9]*,"completed"\],"event":"pass"' events.txt)" -eq 3 ]
check "no pass failed" bash -c '! grep -q "\"failed\"" events.txt'
check "the records stored are the unit's, word for word" stored_words_hold_addresses unit.db

counts=$(jq -c 'select(.event == "monitor") | .args' events.txt)
# 3 cycles of 31 reads, the retry of the read left unanswered, the garbled
# request, the exception, the absent unit's read.
check "the counts of unit 1" \
  jq -e '.units["1"] | .requests == 95 and .replies == 94 and .crcErrors == 1 and
         .exceptions == 1 and .timeouts == 1 and .noise == 0 and .replyMs.min <= .replyMs.max' \
  <<<"$counts" >/dev/null
check "the absent unit timed out" jq -e '.units["9"] | .requests == 1 and .timeouts == 1' <<<"$counts" >/dev/null
check "tavik-sim's replies, and its noise the line's" \
  jq -e '.units["2"].requests == 3 and .units["2"].replies == 3 and .units["2"].noise == 0 and
         .lineNoise == 6' <<<"$counts" >/dev/null
check "the master's requests, replies and pause" \
  jq -e '.requests == 99 and .replies == 97 and (.pauseMs.mean | type) == "number"' <<<"$counts" >/dev/null
check "the statistics for people" \
  bash -c 'grep -q "^the other master: 99 requests, 97 replies; its pause after a reply" host.out &&
           grep -q "^unit 1: 95 requests, 94 replies, 1 CRC errors, 1 exceptions, 1 timeouts, 0 noise bytes; replies in " host.out &&
           grep -q "^line: 6 noise bytes outside exchanges$" host.out'

# The history holds what the monitor stored, for the history step.
"$hubhost" --history unit.db history=unit.csv >/dev/null 2>&1
check "history= reads the records back" [ "$(wc -l <unit.csv)" -eq 4 ]

# opened_to_listen_only TRACE: hubhost's drop opened, and every open of it
# read-only (as the monitor listens), none to write (as libmodbus opens).
opened_to_listen_only() {
  local opens
  opens=$(grep "openat(.*\"${drop[2]}\", " "$1")
  [ -n "$opens" ] && ! grep -qv "O_RDONLY|O_NOCTTY|O_NONBLOCK|O_CLOEXEC)" <<<"$opens"
}

# --- monitor watch: the screen fed by what is heard, until q; the run
# never opens the line to write (strace).
cat > live.sh <<SH
env "$no_leaks" strace -f -y -e trace=openat -o live.trace \
  "$hubhost" --serial "${drop[2]}" --timeout 1 --events live.txt --history live.db monitor watch
echo "hubhost exit status \$?"
cat
SH
tmux_ new-session -d -s live -x 160 -y 50 "bash live.sh"
screen_has() {  # screen_has PATTERN: within 20 s; the screen left in screen.txt
  for _ in $(seq 200); do
    tmux_ capture-pane -p -t live >screen.txt
    grep -Eq -- "$1" screen.txt && return 0
    sleep 0.1
  done
  echo "--- screen, waiting for: $1" && cat screen.txt
  return 1
}
check "the watch screen comes up, nothing heard yet" screen_has "^hubhost watch  1 units  round 0 "
timeout 120 /usr/bin/python3 "$here/monitor-master.py" "${drop[0]}" live-master.log --cycles 2
check "the master's polling done again" [ $? -eq 0 ]
check "two passes heard, shown as rounds" screen_has "^hubhost watch  1 units  round 2 "
check "the unit online, its last pass heard" \
  screen_has "^> [^ ]+  unit 1  online  last pass [0-9.]+ s ago  req [0-9]+ rep [0-9]+ "
check "its members from the replies heard" screen_has "^-- [^ ]+: every member"
# Keys are read in the monitor's own wait.
tmux_ send-keys -t live /
tmux_ send-keys -t live -l 温度
tmux_ send-keys -t live Enter
check "/ filters the members" screen_has '^-- [^ ]+: every member, label contains "温度"'
tmux_ send-keys -t live q
check "q ends it as a monitor ends" screen_has "^hubhost exit status 0$"
check "the terminal is given back" test "$(tmux_ display -p -t live '#{alternate_on}')" = 0
check "then the statistics for people" screen_has "^the other master: [0-9]+ requests, "
check "still not a byte from hubhost's drop" bash -c '! grep -q "^from 2 " line.log'
check "the two passes completed as events" \
  [ "$(grep -c '"args":\[[0-9]*,"completed"\],"event":"pass"' live.txt)" -eq 2 ]
check "and their records stored, word for word" stored_words_hold_addresses live.db
check "the line opened only to listen, never to write" opened_to_listen_only live.trace

# --- Commands over MQTT while it listens: mosquitto_pub sends raw register
# writes as fast as the broker takes them, so that one arrives as a monitor
# starts and another as it ends; a run that only listens must refuse each
# unsent, at its start and end as well as in between.
source "$support/broker.sh"
start_broker
# shellcheck disable=SC2046
yes '{"control": "206:08341234"}' |
  mosquitto_pub $(sub_args) -t tavik/unit/unit/set -l -q 0 &
publisher=$!
pids+=("$publisher")
: >line.log
# A step after it that does not poll the line (show) listens on too.
for steps in monitor=0.2 "monitor=0.2 show" "sleep=0.1 monitor=0.2" "monitor=0.1 monitor=0.1"; do
  for run in 1 2; do
    # shellcheck disable=SC2086
    "$hubhost" --serial "${drop[2]}" --mqtt "$(broker_url)" --mqtt-commands --mqtt-raw-writes \
      $steps >commands.out 2>&1
  done
done
kill "$publisher"
check "commands refused unsent: not a byte from hubhost's drop" bash -c '! grep -q "^from 2 " line.log'
stop_broker

# --- What the monitor asks the kernel for: read-only, the line's framing
# (strace; LeakSanitizer cannot run under ptrace).
env "$no_leaks" \
  strace -f -y -e trace=openat,ioctl,write -o host.trace \
  "$hubhost" --serial "${drop[2]}" --baud 19200 --parity even --stop-bits 2 monitor=0.2 \
  >out.txt 2>&1
device=$(readlink -f "${drop[2]}")
check "the line opened for reading only, never to write" opened_to_listen_only host.trace
check "nothing written to it" bash -c '! grep -q "^[0-9]* *write([0-9]*<$1>" "$2"' _ "$device" host.trace
# The first TCSETS on the device after it was opened to listen.
cflag=$(sed -n "/O_RDONLY|O_NOCTTY/,\$ p" host.trace | grep -m1 "ioctl([0-9]*<$device>, [^,]*TCSETS" |
        sed -n 's/.*c_cflag=\([^,]*\),.*/\1/p')
check "at 19200 8E2 ($cflag)" [ "$cflag" = 'B19200|CS8|CSTOPB|CREAD|PARENB|CLOCAL' ]

summary monitor
