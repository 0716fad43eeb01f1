#!/usr/bin/env bash
# hubhost against faults of real lines, over a pseudo-terminal pair and
# loopback TCP, with modbus-peer (the tests' own Modbus unit: its own
# framing and CRC) on the other side, and tavik-sim where a restart is
# needed. Every wait is bounded with `timeout`, so that a hubhost that
# hangs fails its check instead of the script.
# Usage: line-faults.sh BUILD_DIR MODBUS_PEER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/pty.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/record-words.sh"

build=$(cd "$1" && pwd)
# How soon a stopped program must be gone. A sanitizer's own work at exit
# (the leak check above all) takes a share of a second of its own.
bound_ms=1000
grep -q '^TAVIK_SANITIZE:STRING=.' "$build/CMakeCache.txt" 2>/dev/null && bound_ms=3000
peer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

now_ms() { date +%s%3N; }

# start_rtu_peer ARGS...: the peer on a fresh pty pair, its log in peer.log.
start_rtu_peer() {
  rm -f peer.log
  touch peer.log
  start_pty_pair || return 1
  "$peer" --rtu ttySim --log peer.log "$@" &
  pids+=($!)
  peer_pid=$!
  sleep 0.2
}
# start_tcp_peer ARGS...: the peer on a free loopback port, sets $port.
start_tcp_peer() {
  rm -f peer.log port.txt
  touch peer.log
  "$peer" --tcp port.txt --log peer.log "$@" &
  pids+=($!)
  peer_pid=$!
  for _ in $(seq 50); do [ -s port.txt ] && break; sleep 0.1; done
  port=$(cat port.txt)
}
stop_peer() {
  kill "$peer_pid" "${pty_pid:-}" 2>/dev/null
  wait "$peer_pid" "${pty_pid:-}" 2>/dev/null
  pty_pid=
}
requests() { wc -l < peer.log; }
# requests_after MS: requests the peer logged later than MS (wall clock),
# with 50 ms for one already on its way.
requests_after() { awk -v t="$1" '$1 > t + 50' peer.log | wc -l; }
elapsed_ms() { echo $(( $(now_ms) - $1 )); }

# --- 1. A babbling line: a byte every quarter second, never a frame. The
# request ends by its timeout as line noise, not the unit's silence.
start_rtu_peer --babble
start=$(now_ms)
out=$(timeout 15 "$hubhost" --serial ttyHost --timeout 0.5 pass 2>&1)
took=$(elapsed_ms "$start")
check "babble: the request and its retry end within their timeouts (took ${took} ms)" [ "$took" -lt 2500 ]
check "babble: it fails as line noise" grep -q 'pass 1: failed.*line noise' <<<"$out"
check "babble: the unit is not lost" bash -c '! grep -q "unit lost" <<<"$1"' _ "$out"
check "babble: the request is sent again, and statistics count the noise" \
  grep -q '2 requests.* 2 line noise.* 1 retries' <<<"$out"
stop_peer
# Every reply cut short: sent again like silence, the reason stays, and
# the unit is not lost.
start_rtu_peer --cut 4
out=$(timeout 15 "$hubhost" --serial ttyHost --timeout 0.3 pass 2>&1)
check "cut short: the pass fails as a reply cut short" grep -q 'pass 1: failed.*reply cut short' <<<"$out"
check "cut short: the request was sent again" [ "$(requests)" -eq 2 ]
check "cut short: the unit is not lost" bash -c '! grep -q "unit lost" <<<"$1"' _ "$out"
stop_peer

# --- 3. Noise before or after a good reply does not hide it.
for noise in "--noise-before ff" "--noise-before a55a13" "--noise-after ff" \
             "--noise-before 01 --noise-after 0103"; do
  # shellcheck disable=SC2086
  start_rtu_peer $noise
  out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 --interval 0 pass=3 2>&1)
  check "noise ($noise): three passes complete" [ "$(grep -c 'pass [123]: completed' <<<"$out")" -eq 3 ]
  check "noise ($noise): no timeout counted" grep -q ' 0 timeouts' <<<"$out"
  stop_peer
done

# A whole frame of another address before the reply, holding the unit's
# address and the look of an exception (01 83 ...), the reply 100 ms later.
start_rtu_peer --noise-before 020304018302003847 --delay 100
out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.5 pass 2>&1)
check "another unit's frame before the reply: the pass completes" grep -q 'pass 1: completed' <<<"$out"
stop_peer

# --- 8. A two-wire adapter that echoes every request, straight or after
# a noise byte.
for noise in "" ff; do
  start_rtu_peer --echo --noise-before-echo "$noise"
  out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 --interval 0 pass=2 2>&1)
  check "echo (noise '$noise'): both passes complete" [ "$(grep -c 'pass [12]: completed' <<<"$out")" -eq 2 ]
  check "echo (noise '$noise'): statistics say the line echoes" \
    grep -q 'the line echoes requests (62 echoes' <<<"$out"
  stop_peer
done
# A single write's reply is a copy of its request, like its echo. On a line
# seen to echo (the pass's reads), a write the unit leaves unanswered (the
# 32nd request and its retry) fails: its echo is no reply.
set_point='control=310:{"signal_id":"150800310010","SetValue":22.5}'
for noise in "" ff; do
  start_rtu_peer --echo --noise-before-echo "$noise" --drop 32,33
  out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 pass "$set_point" 2>&1)
  status=$?
  check "unanswered write on an echoing line (noise '$noise'): a write went out" \
    bash -c 'awk "\$3 == 6" peer.log | grep -q .'
  check "unanswered write on an echoing line (noise '$noise'): it fails, status 1" \
    bash -c '[ "$1" -eq 1 ] && grep -q "no reply (timeout)" <<<"$2"' _ "$status" "$out"
  stop_peer
done
# Before the line is known to echo (the write first): a copy followed by
# the unit's reply is the echo; a lone copy is the reply once the timeout
# has passed with nothing after it.
for peer_echo in --echo ""; do
  start_rtu_peer $peer_echo
  out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 "$set_point" pass 2>&1)
  status=$?
  check "a write first (peer ${peer_echo:-without echo}): the write and the pass are done" \
    bash -c '[ "$1" -eq 0 ] && ! grep -q "failed" <<<"$2"' _ "$status" "$out"
  [ -n "$peer_echo" ] && check "a write first on an echoing line: every echo is counted" \
    grep -q 'the line echoes requests (32 echoes' <<<"$out"
  stop_peer
done

# --- 6. Retries: a dropped reply is asked for again.
start_rtu_peer --drop 5
out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 pass 2>&1)
check "retry: a pass with one dropped reply completes" grep -q 'pass 1: completed, 31 requests' <<<"$out"
check "retry: statistics count the retry apart" grep -q '32 requests, 31 replies, 1 timeouts.* 1 retries' <<<"$out"
stop_peer
start_rtu_peer --drop 5
out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 --retries 0 pass 2>&1)
check "retry: --retries 0 fails the pass on the dropped reply" grep -q 'pass 1: failed.*no reply (timeout)' <<<"$out"
check "retry: a unit that answered earlier in the pass is not lost" \
  bash -c '! grep -q "unit lost" <<<"$1"' _ "$out"
stop_peer
start_rtu_peer --drop 1,2
out=$(timeout 20 "$hubhost" --serial ttyHost --timeout 0.3 pass 2>&1)
check "retry: a request and its retry unanswered: the unit is lost" grep -q 'unit lost: no reply (timeout)' <<<"$out"
stop_peer

# A unit slow on one single-register block (2539, followed by 2540 of the
# same shape), answering in order: a retry that meets it still busy is
# answered after the slow reply. Whatever the delay around the timeout, no
# stored word is another register's; up to one and a half timeouts the late
# reply is heard before anything else goes out, and every pass completes.
for delay_ms in 250 500 550 750 900; do
  start_rtu_peer --own-addresses --slow "2539:$delay_ms"
  rm -f slow.db
  out=$(timeout 60 "$hubhost" --serial ttyHost --timeout 0.5 --interval 0 --history slow.db pass=6 2>&1)
  check "slow block ${delay_ms} ms, timeout 500 ms: every stored word is its register's" \
    stored_words_hold_addresses slow.db
  [ "$delay_ms" -le 750 ] && check "slow block ${delay_ms} ms, timeout 500 ms: the six passes complete" \
    [ "$(grep -c 'pass [1-6]: completed' <<<"$out")" -eq 6 ]
  stop_peer
done
# The same unit, its slow reply begun at once and broken off (01 06, two
# bytes of a frame of the unit, left unfinished: "reply cut short"), the
# whole reply coming late by less than a timeout. The unit still owes that
# reply, and answers the retry after it; no stored word may be another
# register's.
for slow_start in 0106 0183; do
  start_rtu_peer --own-addresses --slow 2539:700 --slow-start "$slow_start"
  rm -f slow.db
  timeout 60 "$hubhost" --serial ttyHost --timeout 0.5 --interval 0 --history slow.db pass=3 >/dev/null 2>&1
  check "slow block 700 ms after a broken-off start ($slow_start), timeout 500 ms: every stored word is its register's" \
    stored_words_hold_addresses slow.db
  stop_peer
done

# 5 % of replies dropped at random (the peer's seed is fixed).
start_rtu_peer --drop-rate 0.05
out=$(timeout 120 "$hubhost" --serial ttyHost --timeout 0.2 --interval 0 --events - pass=30 2>&1)
completed=$(grep -c '"completed"],"event":"pass"' <<<"$out")
check "5 % lost: at least 27 of 30 passes complete ($completed)" [ "$completed" -ge 27 ]
check "5 % lost: the unit is never lost" bash -c '! grep -q "\"lost\"" <<<"$1"' _ "$out"
stop_peer

# --- 5. A gateway whose unit is gone answers exception 11 (or 10).
for code in 11 10; do
  start_tcp_peer --exception "$code"
  out=$(timeout 20 "$hubhost" --tcp "127.0.0.1:$port" --timeout 0.3 --interval 0 pass=2 2>&1)
  check "gateway $code: the unit is lost, and the reason names the gateway" \
    grep -q "unit lost: the gateway: exception response $code" <<<"$out"
  check "gateway $code: it is backed off" grep -q 'next try in' <<<"$out"
  stop_peer
done
start_tcp_peer --exception 2
out=$(timeout 20 "$hubhost" --tcp "127.0.0.1:$port" --timeout 0.3 --interval 0 pass=2 2>&1)
check "other exceptions: the unit keeps its turn" bash -c '! grep -q "unit lost\|next try" <<<"$1"' _ "$out"
stop_peer

# --- 4. A server that closes the connection: after each pass, and mid-pass.
for after in 31 10; do
  start_tcp_peer --close-after "$after"
  out=$(timeout 20 "$hubhost" --tcp "127.0.0.1:$port" --timeout 0.3 --interval 0.3 pass=3 2>&1)
  check "closed after $after requests: three passes complete" \
    [ "$(grep -c 'pass [123]: completed' <<<"$out")" -eq 3 ]
  check "closed after $after requests: no timeout, no unit lost" \
    bash -c 'grep -q " 0 timeouts" <<<"$1" && ! grep -q "unit lost" <<<"$1"' _ "$out"
  # Each request sent again on the fresh connection is counted apart, and
  # not as lost.
  sent=$(sed -n 's/^\([0-9]*\) requests, 93 replies, .*/\1/p' <<<"$out")
  check "closed after $after requests: the ${sent:-?} - 93 resends are counted apart, none lost" \
    grep -q "^$sent requests, 93 replies, .* $(( ${sent:-0} - 93 )) resent, 0.0% lost" <<<"$out"
  stop_peer
done
# A connection the server closes on a request it leaves unanswered: the
# request is sent once more on a fresh connection.
start_tcp_peer --close-unanswered 5
out=$(timeout 20 "$hubhost" --tcp "127.0.0.1:$port" --timeout 0.3 pass 2>&1)
check "closed on a request: the pass completes" grep -q 'pass 1: completed, 31 requests' <<<"$out"
check "closed on a request: no timeout, no unit lost" \
  bash -c 'grep -q " 0 timeouts" <<<"$1" && ! grep -q "unit lost" <<<"$1"' _ "$out"
check "closed on a request: the peer saw it twice" [ "$(requests)" -eq 32 ]
check "closed on a request: statistics count both" grep -q '^32 requests' <<<"$out"
stop_peer
# A gateway restarting between passes (tavik-sim, killed and started again
# on the same port).
"$sim" --tcp 127.0.0.1:0 2>sim.log &
pids+=($!)
sim_pid=$!
wait_for sim.log "serving unit"
sim_port=$(sed -n 's/.*on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)
"$hubhost" --tcp "127.0.0.1:$sim_port" --timeout 0.5 --interval 1 pass=0 >restart.txt 2>&1 &
pids+=($!)
host_pid=$!
wait_for restart.txt "pass 1: "
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null
"$sim" --tcp "127.0.0.1:$sim_port" 2>sim2.log &
pids+=($!)
sim_pid=$!
wait_for sim2.log "serving unit"
wait_for restart.txt "pass 3: "
kill -INT "$host_pid"; wait "$host_pid" 2>/dev/null
check "gateway restart: no pass fails" bash -c '! grep -q "failed\|unit lost" restart.txt'
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null

# --- 7. A line that cannot be set up: one error at start, status 2.
start_rtu_peer
timeout 10 "$hubhost" --serial ttyHost --rs485 pass >rs485.txt 2>&1
status=$?
check "rs485 on a pty: status 2" [ "$status" -eq 2 ]
check "rs485 on a pty: one clear error" grep -q '^hubhost: cannot switch .* to RS-485' rs485.txt
check "rs485 on a pty: no statistics, nothing sent" \
  bash -c '! grep -q "requests" rs485.txt && [ ! -s peer.log ]'
stop_peer
timeout 10 "$hubhost" --serial "$work/no-such-tty" pass >missing.txt 2>&1
check "missing serial device: status 2" [ $? -eq 2 ]

# --- 9. Bad addresses are usage errors; a connect that times out says so.
for address in nohostport 127.0.0.1:notaport 127.0.0.1:99999 127.0.0.1:-1 localhost:502 \
               '127.0.0.1: 502' $'127.0.0.1:\t+15099' 127.0.0.1:+502; do
  timeout 5 "$sim" --tcp "$address" >/dev/null 2>sim-bad.txt
  status=$?
  check "tavik-sim --tcp $address: status 2 with a reason" \
    bash -c '[ "$1" -eq 2 ] && grep -q "HOST:PORT" sim-bad.txt' _ "$status"
  timeout 5 "$hubhost" --tcp "$address" pass >/dev/null 2>host-bad.txt
  status=$?
  check "hubhost --tcp $address: status 2 with a reason" \
    bash -c '[ "$1" -eq 2 ] && grep -q "HOST:PORT" host-bad.txt' _ "$status"
done
# A rate the serial driver does not have (libmodbus would open the line at
# 9600 without a word) or none at all: a usage error naming the rates.
for baud in 0 -1 1 28800 250000; do
  timeout 5 "$sim" --tcp 127.0.0.1:0 --baud "$baud" >/dev/null 2>sim-bad.txt
  status=$?
  check "tavik-sim --baud $baud: status 2 naming the rates" \
    bash -c '[ "$1" -eq 2 ] && grep -q "110, 300, .*, 4000000" sim-bad.txt' _ "$status"
done

printf '{"line": {"tcp": "127.0.0.1: 502"}, "units": [{"name": "ac1", "unit": 1}]}' >bad-tcp.json
timeout 5 "$hubhost" --site bad-tcp.json pass >/dev/null 2>host-bad.txt
check "a site file's bad line.tcp: status 2, naming the member" \
  bash -c '[ "$1" -eq 2 ] && grep -q "bad-tcp.json: line.tcp expects HOST:PORT" host-bad.txt' _ "$?"
# A timeout too short for any reply is a usage error, on the command line
# and in a site file.
for seconds in 1e-9 0.0001 0.009; do
  timeout 5 "$hubhost" --tcp 127.0.0.1:502 --timeout "$seconds" pass >/dev/null 2>host-bad.txt
  check "--timeout $seconds: status 2" bash -c '[ "$1" -eq 2 ] && grep -q "timeout" host-bad.txt' _ "$?"
  printf '{"line": {"tcp": "127.0.0.1:502", "timeout": %s}, "units": [{"name": "ac1", "unit": 1}]}' \
    "$seconds" >short.json
  timeout 5 "$hubhost" --site short.json pass >/dev/null 2>host-bad.txt
  check "line.timeout $seconds: status 2, naming the member" \
    bash -c '[ "$1" -eq 2 ] && grep -q "line.timeout" host-bad.txt' _ "$?"
done
# A connection refused: the request never went on the line, and the pass
# line says so as the statistics do.
out=$(timeout 10 "$hubhost" --tcp 127.0.0.1:1 --timeout 0.5 pass 2>&1)
check "connection refused: the pass and the statistics count no request" \
  bash -c 'grep -q "pass 1: failed, 0 requests, .*cannot open" <<<"$1" && grep -q "^0 requests" <<<"$1"' _ "$out"
# One request, unanswered, and its retry: one request of the pass, two on
# the line.
start_rtu_peer --silent
out=$(timeout 10 "$hubhost" --serial ttyHost --timeout 0.2 pass 2>&1)
check "a silent unit: \"1 request\" in the pass line, both tries in the statistics" \
  bash -c 'grep -q "pass 1: failed, 1 request, " <<<"$1" && grep -q "^2 requests, 0 replies, 2 timeouts" <<<"$1"' _ "$out"
stop_peer
start_tcp_peer --full
out=$(timeout 10 "$hubhost" --tcp "127.0.0.1:$port" --timeout 0.5 pass 2>&1)
check "connect timeout: the reason says so" grep -q 'no connection within 0.5 s' <<<"$out"
stop_peer

# --- 10. The same faults from tavik-sim, as a bench shows them.
# sim_case NAME CHECK_PATTERN SIM_ARGS... -- HUBHOST_ARGS...
sim_case() {
  local name=$1 pattern=$2
  shift 2
  local sim_args=() host_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
  shift
  host_args=("$@")
  local line=()
  if [ "${sim_args[0]}" = "--serial" ]; then
    start_pty_pair
    line=(--serial ttyHost)
  fi
  "$sim" "${sim_args[@]}" 2>sim-fault.log &
  pids+=($!)
  local pid=$!
  wait_for sim-fault.log "serving unit"
  [ -z "${line[*]}" ] && line=(--tcp "127.0.0.1:$(sed -n 's/.*on 127.0.0.1:\([0-9]*\).*/\1/p' sim-fault.log)")
  out=$(timeout 30 "$hubhost" "${line[@]}" --timeout 0.3 "${host_args[@]}" 2>&1)
  check "tavik-sim $name" grep -q "$pattern" <<<"$out"
  kill "$pid" "${pty_pid:-}" 2>/dev/null
  wait "$pid" "${pty_pid:-}" 2>/dev/null
  pty_pid=
}
sim_case "--noise-before ff --noise-after 00: the passes complete" "pass 2: completed" \
  --serial ttySim --noise-before ff --noise-after 00 -- --interval 0 pass=2
sim_case "--echo: the echoes are passed over" "the line echoes requests (62 echoes" \
  --serial ttySim --echo -- --interval 0 pass=2
sim_case "--babble: line noise" "pass 1: failed.*line noise" --serial ttySim --babble -- pass
sim_case "--drop-rate 0.05: retries, and the passes complete" " [1-9][0-9]* retries" \
  --tcp 127.0.0.1:0 --drop-rate 0.05 -- --interval 0 pass=5
sim_case "--gateway-exception 1:11: the unit is lost to the gateway" "unit lost: the gateway" \
  --tcp 127.0.0.1:0 --gateway-exception 1:11 -- pass
sim_case "--idle-close 0.3: an idle close costs no pass" " 0 timeouts.*0.0% lost" \
  --tcp 127.0.0.1:0 --idle-close 0.3 -- --interval 0.6 pass=3

# --wire at 110 baud: a read of 125 registers waits some 24 s for its reply
# to cross. A SIGTERM in that wait stops the simulator at once.
start_pty_pair
"$sim" --serial ttySim --wire --baud 110 2>sim-wire.log &
pids+=($!)
sim_pid=$!
wait_for sim-wire.log "serving unit"
printf '\x01\x03\x00\x00\x00\x7d\x85\xeb' >ttyHost  # its CRC: 85 EB
sleep 0.5
at=$(now_ms)
kill -TERM "$sim_pid"
gone=
for _ in $(seq 300); do
  kill -0 "$sim_pid" 2>/dev/null || { gone=$(elapsed_ms "$at"); break; }
  sleep 0.01
done
[ -n "$gone" ] || kill -KILL "$sim_pid"
wait "$sim_pid" 2>/dev/null
check "tavik-sim --wire: a stop in the wait for a reply ends it within $bound_ms ms (${gone:-never} ms)" \
  bash -c '[ -n "$1" ] && [ "$1" -lt "$2" ]' _ "$gone" "$bound_ms"
kill "$pty_pid" 2>/dev/null
wait "$pty_pid" 2>/dev/null
pty_pid=

# --- 2. A stop signal in every kind of wait. Each case starts hubhost in
# the background, waits until it is in the wait, signals it, and checks
# that it is gone within a bound, with the signal's exit status, and that
# the peer saw no request after the signal.
# catches PID SIGNAL: the process has a handler of its own for SIGNAL.
catches() {
  local mask
  mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
  [ -n "$mask" ] && (( (16#$mask >> ($(kill -l "$2") - 1)) & 1 ))
}
# stop_case NAME SIGNAL SETTLE_MS MIN_REQUESTS HUBHOST_ARGS...
stop_case() {
  local name=$1 signal=$2 settle=$3 min=$4
  shift 4
  "$hubhost" "$@" >stop.txt 2>&1 &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 100); do [ "$(requests)" -ge "$min" ] && break; sleep 0.05; done
  # A job started in the background of a script ignores SIGINT until hubhost
  # catches it: under a sanitizer a start may take longer than the settle
  # time, and a signal before it would be lost.
  for _ in $(seq 200); do catches "$pid" "$signal" && break; sleep 0.05; done
  sleep "$(awk -v ms="$settle" 'BEGIN { print ms / 1000 }')"
  local at
  at=$(now_ms)
  kill -"$signal" "$pid"
  local gone=
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { gone=$(elapsed_ms "$at"); break; }
    sleep 0.01
  done
  [ -n "$gone" ] || kill -KILL "$pid"
  wait "$pid"
  local status=$?
  local expected=$(( 128 + $(kill -l "$signal") ))
  check "stop in $name on SIG$signal: gone within $bound_ms ms (${gone:-never} ms)" \
    bash -c '[ -n "$1" ] && [ "$1" -lt "$2" ]' _ "$gone" "$bound_ms"
  check "stop in $name on SIG$signal: status $expected" [ "$status" -eq "$expected" ]
  check "stop in $name on SIG$signal: no request after the signal" [ "$(requests_after "$at")" -eq 0 ]
  check "stop in $name on SIG$signal: no write went out" bash -c '! awk "\$3 != 3" peer.log | grep -q .'
  # The request the signal stopped in its wait went on the line too.
  check "stop in $name on SIG$signal: statistics count the $(requests) requests sent" \
    bash -c '[ "$1" -eq 0 ] || grep -Eq "(^|: )$1 requests" stop.txt' _ "$(requests)"
}
cat > site.json <<JSON
{"line": {"serial": "$work/ttyHost", "timeout": 8},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2},
           {"name": "ac3", "unit": 3}, {"name": "ac4", "unit": 4}]}
JSON
cat > backoff.json <<JSON
{"line": {"serial": "$work/ttyHost", "timeout": 0.2, "retries": 0},
 "backoff": {"initial": 30},
 "units": [{"name": "ac1", "unit": 1}]}
JSON
write='control-hex=206:ba0bf401'
for signal in INT TERM; do
  start_rtu_peer --silent
  stop_case "a reply" "$signal" 300 1 --serial ttyHost --timeout 30 pass=0 "$write"
  stop_peer
  start_rtu_peer --silent
  stop_case "a reply on a site" "$signal" 300 1 --site site.json pass=0 "$write"
  stop_peer
  start_rtu_peer
  stop_case "the pause" "$signal" 300 1 --serial ttyHost --pause 10 pass "$write"
  stop_peer
  start_rtu_peer
  stop_case "--interval" "$signal" 300 31 --serial ttyHost --interval 30 pass=0 "$write"
  stop_peer
  start_rtu_peer --silent
  stop_case "a backed-off unit's wait" "$signal" 500 1 --site backoff.json pass=0 "$write"
  stop_peer
  start_rtu_peer --babble
  stop_case "a babbling line" "$signal" 300 1 --serial ttyHost --timeout 30 pass=0 "$write"
  stop_peer
  start_rtu_peer --drop-rate 0.3
  stop_case "a flaky unit's retries" "$signal" 600 1 --serial ttyHost --timeout 0.4 --retries 10 \
    --interval 0 pass=0 "$write"
  stop_peer
  start_tcp_peer --full
  stop_case "a TCP connect" "$signal" 300 0 --tcp "127.0.0.1:$port" --timeout 30 pass "$write"
  stop_peer
done

# gone_within_ms PID MS: waits for PID to end, at most MS; prints how long
# it took, nothing when it did not end.
gone_within_ms() {
  local start
  start=$(now_ms)
  for _ in $(seq $(( $2 / 10 ))); do
    kill -0 "$1" 2>/dev/null || { elapsed_ms "$start"; return; }
    sleep 0.01
  done
}

# A stop while standard output is a pipe that nobody reads, already full
# (another writer filled it): the summary that would wait on it does not
# hold the exit, and the status is the signal's. The plug-in's lines go to
# a log (hubhost's own output then goes to a copy of the descriptor).
mkfifo full.fifo
sleep 60 <full.fifo &
reader_pid=$!
pids+=($reader_pid)
exec 8>full.fifo
timeout 5 head -c 65536 /dev/zero >&8
for log in plugin.log; do
  start_rtu_peer --silent
  "$hubhost" --serial ttyHost --timeout 30 ${log:+--plugin-log "$log"} pass=0 >full.fifo 2>full-err.txt &
  host_pid=$!
  pids+=($host_pid)
  for _ in $(seq 100); do [ "$(requests)" -ge 1 ] && break; sleep 0.05; done
  kill -INT "$host_pid"
  gone=$(gone_within_ms "$host_pid" 3000)
  [ -n "$gone" ] || kill -KILL "$host_pid"
  wait "$host_pid"
  status=$?
  check "a full pipe on standard output${log:+, plugin log}: gone within $bound_ms ms of SIGINT (${gone:-never} ms)" \
    bash -c '[ -n "$1" ] && [ "$1" -lt "$2" ]' _ "$gone" "$bound_ms"
  check "a full pipe on standard output${log:+, plugin log}: status 130" [ "$status" -eq 130 ]
  stop_peer
done
exec 8>&-
kill "$reader_pid"; wait "$reader_pid" 2>/dev/null

# A stop while another program keeps the history locked: the records not
# stored are dropped and said so, within the bound. A SIGINT in the wait
# for them, after a SIGTERM, keeps the first signal's status.
for signals in INT "TERM INT"; do
  rm -f locked.db* lock.fifo
  "$hubhost" --history locked.db --interval 0.5 pass=0 >locked.txt 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  wait_for locked.txt "pass 1: "
  mkfifo lock.fifo
  sqlite3 locked.db <lock.fifo >/dev/null 2>&1 &
  locker_pid=$!
  pids+=($locker_pid)
  exec 7>lock.fifo
  echo "BEGIN EXCLUSIVE;" >&7
  sleep 1.5
  read -r first second <<<"$signals"
  kill -"$first" "$host_pid"
  if [ -n "${second:-}" ]; then sleep 0.03; kill -"$second" "$host_pid" 2>/dev/null; fi
  gone=$(gone_within_ms "$host_pid" 15000)
  [ -n "$gone" ] || kill -KILL "$host_pid"
  wait "$host_pid"
  status=$?
  exec 7>&-
  wait "$locker_pid" 2>/dev/null
  cp locked.txt "locked-${signals// /-}.txt"
  expected=$(( 128 + $(kill -l "$first") ))
  check "a locked history, SIG${signals// /, SIG}: gone within $bound_ms ms (${gone:-never} ms)" \
    bash -c '[ -n "$1" ] && [ "$1" -lt "$2" ]' _ "$gone" "$bound_ms"
  check "a locked history, SIG${signals// /, SIG}: status $expected" [ "$status" -eq "$expected" ]
done
# The second signal ended it at once; the first alone lets it say what it
# dropped.
check "a locked history, SIGINT: the records dropped are said so" \
  grep -q "records not stored (stopped while the database was busy)" locked-INT.txt

# The same with the MQTT export on (its broker unreachable): the export
# reads the history for its cursor after every completed pass, on the
# polling thread, and that read must not wait out the busy timeout (5 s a
# pass): passes go on at their interval while the lock is held, and a stop
# ends hubhost as promptly. Six passes at 0.5 s take 3 s; 20 s is the bound
# (before, six took 30 s).
completed() { grep -c "^pass .*: completed" locked.txt; }
rm -f locked.db* lock.fifo
"$hubhost" --history locked.db --mqtt mqtt://127.0.0.1:1 --interval 0.5 pass=0 >locked.txt 2>&1 &
host_pid=$!
pids+=($host_pid)
wait_for locked.txt "pass 1: "
mkfifo lock.fifo
sqlite3 locked.db <lock.fifo >locker.txt 2>&1 &
locker_pid=$!
pids+=($locker_pid)
exec 7>lock.fifo
printf 'BEGIN EXCLUSIVE;\n.print locked\n' >&7
wait_for locker.txt "^locked"
before=$(completed)
for _ in $(seq 200); do [ $(( $(completed) - before )) -ge 6 ] && break; sleep 0.1; done
during=$(( $(completed) - before ))
kill -INT "$host_pid"
gone=$(gone_within_ms "$host_pid" 15000)
[ -n "$gone" ] || kill -KILL "$host_pid"
wait "$host_pid"
status=$?
exec 7>&-
wait "$locker_pid" 2>/dev/null
check "a locked history with the MQTT export: passes go on while it is locked ($during of 6 within 20 s)" \
  [ "$during" -ge 6 ]
check "a locked history with the MQTT export, SIGINT: gone within $bound_ms ms (${gone:-never} ms)" \
  bash -c '[ -n "$1" ] && [ "$1" -lt "$2" ]' _ "$gone" "$bound_ms"
check "a locked history with the MQTT export, SIGINT: status 130" [ "$status" -eq 130 ]

# The watch screen stopped by a signal: in a pane of a tmux server of this
# script's own, hubhost waits for a reply (a silent unit) or between passes
# (--interval); the signal ends it promptly and gives the terminal back.
export LANG=C.UTF-8
socket="line-faults-$$"
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
# watch_case NAME SIGNAL MIN_REQUESTS PEER_ARGS...
watch_case() {
  local name=$1 signal=$2 min=$3
  shift 3
  start_rtu_peer "$@"
  rm -f host.pid
  cat > watch.sh <<SH
bash -c 'echo \$\$ > host.pid; exec "\$0" --serial ttyHost --timeout 30 --interval 30 --plugin-log plugin.log watch' "$hubhost"
echo "hubhost exit status \$?"
cat
SH
  tmux_ new-session -d -s w -x 120 -y 40 "bash watch.sh"
  for _ in $(seq 100); do
    [ "$(requests)" -ge "$min" ] && [ "$(tmux_ display -p -t w '#{alternate_on}')" = 1 ] && break
    sleep 0.1
  done
  sleep 0.3
  local pid at gone=
  pid=$(cat host.pid)
  at=$(now_ms)
  kill -"$signal" "$pid"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { gone=$(elapsed_ms "$at"); break; }
    sleep 0.01
  done
  local expected=$(( 128 + $(kill -l "$signal") ))
  for _ in $(seq 50); do tmux_ capture-pane -p -t w | grep -q "exit status" && break; sleep 0.1; done
  check "watch stopped in $name on SIG$signal: gone within $bound_ms ms (${gone:-never} ms)" \
    bash -c '[ -n "$1" ] && [ "$1" -lt "$2" ]' _ "$gone" "$bound_ms"
  check "watch stopped in $name on SIG$signal: status $expected" \
    bash -c 'tmux -u -L "$1" -f /dev/null capture-pane -p -t w | grep -q "^hubhost exit status $2"' _ "$socket" "$expected"
  check "watch stopped in $name on SIG$signal: the terminal is given back" \
    [ "$(tmux_ display -p -t w '#{alternate_on}')" = 0 ]
  check "watch stopped in $name on SIG$signal: no request after the signal" [ "$(requests_after "$at")" -eq 0 ]
  tmux_ kill-server 2>/dev/null
  stop_peer
}
watch_case "a reply" INT 1 --silent
watch_case "--interval" TERM 31

summary "line faults"
