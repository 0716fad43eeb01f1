#!/usr/bin/env bash
# hubhost and tavik-sim over real links: a pseudo-terminal pair made by socat
# as the serial line, and loopback TCP; mbpoll and pymodbus as peers this
# project did not write. Usage: field-transports.sh BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/pty.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/record-words.sh"
slow_unit=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/slow-unit.py

build=$(cd "$1" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

# start_tcp_sim LOG [ARGS...]: starts tavik-sim on a free port, sets $port.
start_tcp_sim() {
  local log=$1
  shift
  "$sim" --tcp 127.0.0.1:0 "$@" 2>"$log" &
  pids+=($!)
  sim_pid=$!
  wait_for "$log" "serving unit" || return 1
  port=$(sed -n 's/.*serving unit [0-9]* on 127.0.0.1:\([0-9]*\).*/\1/p' "$log")
}

without_time() { sed 's/"\\u66f4\\u65b0\\u65f6\\u95f4":"[^"]*"//'; }
snapshot_of() { grep '^{"AlertArray"' | without_time; }

echo '{"2152": 263, "2100": 5, "3001": 240}' > regs.json
"$hubhost" --registers regs.json pass snapshot | snapshot_of > simulated.json

# --- TCP
start_tcp_sim sim-tcp.log --registers regs.json
"$hubhost" --tcp "127.0.0.1:$port" pass snapshot | snapshot_of > tcp.json
check "tcp: the snapshot matches the simulated unit's" cmp -s simulated.json tcp.json
out=$("$hubhost" --tcp "127.0.0.1:$port" --events - \
  'control=310:{"signal_id":"150800310010","SetValue":22.5}' control=1 pass snapshot)
check "tcp: a set-point write is echoed" grep -q '"args":\[1,0,4,"01000000"\]' <<<"$out"
check "tcp: the next pass shows the new set point" grep -q '"\\u8bbe\\u5b9a\\u6e29\\u5ea6":22.5' <<<"$out"
mb=$(mbpoll -m tcp -p "$port" -a 1 -t 4 -0 -r 2152 -c 5 -1 127.0.0.1 2>&1)
check "tcp: mbpoll reads the served registers" grep -qP '^\[2152\]:\s+263$' <<<"$mb"
mb=$(mbpoll -m tcp -p "$port" -a 1 -t 4 -0 -r 2100 -c 20 -1 127.0.0.1 2>&1)
check "tcp: mbpoll reads the alarm block" grep -qP '^\[2100\]:\s+5$' <<<"$mb"
mb=$(mbpoll -m tcp -p "$port" -a 1 -t 4 -0 -r 2120 -c 2 -1 127.0.0.1 2>&1)
check "tcp: an address outside the map is refused" grep -qi 'illegal data address' <<<"$mb"
kill "$sim_pid"

# The unit drops a request mid-pass: asked again, it answers, and the pass
# completes; without retries that pass fails, and the next completes.
start_tcp_sim sim-drop.log --fault drop:5
out=$("$hubhost" --tcp "127.0.0.1:$port" --timeout 0.3 --interval 0 pass=2)
check "tcp: a dropped request is sent again: both passes complete" \
  [ "$(grep -c 'pass [12]: completed, 31 requests' <<<"$out")" -eq 2 ]
check "tcp: statistics count the timeout and the retry" \
  grep -q '63 requests, 62 replies, 1 timeouts.* 1 retries' <<<"$out"
kill "$sim_pid"
start_tcp_sim sim-drop0.log --fault drop:5
out=$("$hubhost" --tcp "127.0.0.1:$port" --timeout 0.3 --retries 0 --interval 0 pass=2)
status=$?
check "tcp: a dropped request fails its pass with a timeout" grep -q 'pass 1: failed, 5 requests.*no reply (timeout)' <<<"$out"
check "tcp: the next pass completes" grep -q 'pass 2: completed' <<<"$out"
check "tcp: a failed pass gives status 1" [ "$status" -eq 1 ]
check "tcp: statistics count the timeout" grep -q '36 requests, 35 replies, 1 timeouts' <<<"$out"
kill "$sim_pid"

start_tcp_sim sim-exception.log --fault exception:2
out=$("$hubhost" --tcp "127.0.0.1:$port" --events - --interval 0 pass=2)
check "tcp: an exception response fails the pass with its reason" \
  grep -q '"args":\[1,"failed","exception response 4 (server device failure)"\]' <<<"$out"
check "tcp: then the next pass completes" grep -q '"args":\[2,"completed"\]' <<<"$out"
kill "$sim_pid"

# The unit answers one request after hubhost stopped waiting for it. The
# late reply arrives while the next pass waits for its first reply: over TCP
# its transaction id gives it away, and that pass is not disturbed.
start_tcp_sim sim-late.log --fault late:3 --late-delay 0.8
out=$("$hubhost" --tcp "127.0.0.1:$port" --timeout 0.5 --retries 0 --interval 0 --events - pass=4)
check "tcp: the request answered late fails its pass with a timeout" \
  grep -q '"args":\[1,"failed","no reply (timeout)"\]' <<<"$out"
check "tcp: the late reply answers no later request: passes 2 to 4 complete" \
  [ "$(grep -c '"args":\[[234],"completed"\]' <<<"$out")" -eq 3 ]
kill "$sim_pid"

# The unit is gone: the pass fails within the timeout; back again, it completes.
start_tcp_sim sim-gone.log
gone_port=$port
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null
start=$(date +%s)
out=$("$hubhost" --tcp "127.0.0.1:$gone_port" --timeout 0.5 pass)
status=$?
check "tcp: no unit: the pass fails with a reason" grep -q 'pass 1: failed.*cannot open' <<<"$out"
check "tcp: no unit: status 1 within a bounded time" [ "$status" -eq 1 ] && [ $(( $(date +%s) - start )) -le 5 ]
"$sim" --tcp "127.0.0.1:$gone_port" 2>sim-back.log &
pids+=($!)
wait_for sim-back.log "serving unit"
out=$("$hubhost" --tcp "127.0.0.1:$gone_port" pass)
check "tcp: the unit back, the pass completes" grep -q 'pass 1: completed' <<<"$out"

# Whether every read (function 3) that --debug shows is its request's 8
# bytes, and every reply its 5 + byte count: both with their CRC.
frames_with_crc() {
  local direction address function count rest bytes replies=0
  while read -r direction address function count rest; do
    [ "$function" = 03 ] || continue
    bytes=$(wc -w <<<"$address $function $count $rest")
    if [ "$direction" = ">" ]; then
      [ "$bytes" -eq 8 ] || return 1
    else
      [ "$bytes" -eq $((5 + 16#$count)) ] || return 1
      replies=$((replies + 1))
    fi
  done <"$1"
  [ "$replies" -eq 31 ]
}

# --- RTU over a pseudo-terminal pair
if start_pty_pair; then
  "$sim" --serial ttySim --registers regs.json 2>sim-rtu.log &
  pids+=($!)
  rtu_sim=$!
  wait_for sim-rtu.log "serving unit"
  "$hubhost" --serial ttyHost pass snapshot | snapshot_of > rtu.json
  check "rtu: the snapshot matches the simulated unit's" cmp -s simulated.json rtu.json
  out=$("$hubhost" --serial ttyHost --events - 'control-hex=206:ba0bf401' control=1 pass snapshot)
  check "rtu: a raw write is echoed" grep -q '"args":\[1,0,4,"01000000"\]' <<<"$out"
  check "rtu: the next pass shows the new humidity" grep -q '"\\u8bbe\\u5b9a\\u6e7f\\u5ea6":50.0' <<<"$out"
  "$hubhost" --serial ttyHost --debug pass 2>frames.txt >/dev/null
  check "rtu: --debug shows each read and its reply alike, with the CRC" frames_with_crc frames.txt
  mb=$(mbpoll -m rtu -a 1 -b 9600 -P none -t 4 -0 -r 2152 -c 3 -1 ttyHost 2>&1)
  check "rtu: mbpoll reads the served registers" grep -qP '^\[2152\]:\s+263$' <<<"$mb"
  kill "$rtu_sim"
  wait "$rtu_sim" 2>/dev/null

  "$sim" --serial ttySim --fault garble:3 2>sim-garble.log &
  pids+=($!)
  rtu_sim=$!
  wait_for sim-garble.log "serving unit"
  # The garbled reply reads as a reply cut short, which a retry would mend:
  # without one, it fails its pass.
  out=$("$hubhost" --serial ttyHost --timeout 0.3 --retries 0 --interval 0 pass=2)
  check "rtu: a garbled reply fails its pass" grep -qE 'pass 1: failed, 3 requests' <<<"$out"
  check "rtu: then the next pass completes" grep -q 'pass 2: completed' <<<"$out"
  kill "$rtu_sim"
  wait "$rtu_sim" 2>/dev/null

  # A reply 0.3 s after the timeout. It waits on the line when the next pass
  # starts, and is cleared before that pass's first request.
  "$sim" --serial ttySim --fault late:3 --late-delay 0.6 2>sim-late.log &
  pids+=($!)
  rtu_sim=$!
  wait_for sim-late.log "serving unit"
  out=$("$hubhost" --serial ttyHost --timeout 0.3 --retries 0 --interval 0.5 --events - pass=4)
  check "rtu: the request answered late fails its pass with a timeout" \
    grep -q '"args":\[1,"failed","no reply (timeout)"\]' <<<"$out"
  check "rtu: the late reply answers no later request: passes 2 to 4 complete" \
    [ "$(grep -c '"args":\[[234],"completed"\]' <<<"$out")" -eq 3 ]
  kill "$rtu_sim"
  wait "$rtu_sim" 2>/dev/null

  # The same reply arriving while the next pass waits for its first reply:
  # RTU carries no transaction id, so that pass may fail on it; the line is
  # drained and every pass after it completes.
  "$sim" --serial ttySim --fault late:3 --late-delay 0.6 2>sim-late2.log &
  pids+=($!)
  rtu_sim=$!
  wait_for sim-late2.log "serving unit"
  out=$("$hubhost" --serial ttyHost --timeout 0.3 --retries 0 --interval 0 --events - pass=5)
  check "rtu: a late reply mid-pass: passes 3 to 5 complete" \
    [ "$(grep -c '"args":\[[345],"completed"\]' <<<"$out")" -eq 3 ]
  kill "$rtu_sim"
  wait "$rtu_sim" 2>/dev/null

  # pymodbus as a unit that answers the read of 2539 (a block of one
  # register, like 2540 after it) 0.55 s late, in order: the late reply is
  # heard before anything else goes out, and no word lands in another
  # register's place.
  /usr/bin/python3 "$slow_unit" ttySim 2539 0.55 2>slow-unit.log &
  pids+=($!)
  rtu_sim=$!
  # Up when it answers a read.
  poll 10 bash -c 'mbpoll -m rtu -a 1 -b 9600 -P none -t 4 -0 -r 2100 -c 1 -1 -o 0.2 ttyHost 2>&1 | grep -q "^\[2100\]"'
  out=$("$hubhost" --serial ttyHost --timeout 0.5 --interval 0 --history slow.db pass=4 2>&1)
  check "rtu, pymodbus 0.55 s late on 2539: the four passes complete" \
    [ "$(grep -c 'pass [1-4]: completed' <<<"$out")" -eq 4 ]
  check "rtu, pymodbus 0.55 s late on 2539: every stored word is its register's" \
    stored_words_hold_addresses slow.db
  kill "$rtu_sim"
else
  check "rtu: socat makes a pseudo-terminal pair" false
fi

summary
