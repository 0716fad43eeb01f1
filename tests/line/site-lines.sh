#!/usr/bin/env bash
# One hubhost polling four lines of one site file: two serial lines over
# pseudo-terminal pairs, a TCP gateway and a dead one on loopback, each unit
# served by modbus-peer (the tests' own framing and CRC). Backoff off: the
# silent unit on one serial line and the gateway whose connects hang are
# tried at every turn, and the other lines keep their pace, counted in
# passes against the silent unit's. Then @NAME on one line's unit, and the
# link statistics per line; last the exports of a site of two lines, each
# unit's line named in its MQTT state and its Home Assistant entities.
# Usage: site-lines.sh BUILD_DIR MODBUS_PEER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/pty.sh"

build=$(cd "$1" && pwd)
peer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
hubhost="$build/hubhost"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/broker.sh"

# tcp_peer NAME ARGS...: a peer on a free loopback port, its port in NAME.port.
tcp_peer() {
  local name=$1
  shift
  "$peer" --tcp "$name.port" --log "$name.log" "$@" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$name.port" ] && return 0; sleep 0.1; done
  return 1
}
start_pty_pair simA hostA && start_pty_pair simB hostB || { echo "no pty pairs"; exit 1; }
"$peer" --rtu simA --units 1 --log a.log &  # a2 (address 2) is never answered
pids+=($!)
"$peer" --rtu simB --units 1,2 --log b.log &
pids+=($!)
tcp_peer gw --units 1,2 && tcp_peer dead --full || { echo "no TCP peers"; exit 1; }
sleep 0.2

cat > site.json <<JSON
{"name": "plant", "backoff": false,
 "lines": [{"name": "a", "serial": "hostA", "timeout": 1.5, "retries": 0,
            "units": [{"name": "a1", "unit": 1}, {"name": "a2", "unit": 2}]},
           {"name": "b", "serial": "hostB", "units": [{"name": "b1", "unit": 1}, {"name": "b2", "unit": 2}]},
           {"name": "gw", "tcp": "127.0.0.1:$(cat gw.port)",
            "units": [{"name": "g1", "unit": 1}, {"name": "g2", "unit": 2}]},
           {"name": "dead", "tcp": "127.0.0.1:$(cat dead.port)", "timeout": 0.5, "retries": 0,
            "units": [{"name": "d1", "unit": 1}]}]}
JSON

completed() { grep -c "^$1: pass [0-9]*: completed" out.txt; }
failed() { grep -c "^$1: pass [0-9]*: failed" out.txt; }

# Until the silent unit has failed four passes.
: > out.txt
"$hubhost" --site site.json --interval 0 pass=0 > out.txt 2>&1 &
run=$!
pids+=($run)
check "the silent unit fails its passes" poll 60 grep -q '^a2: pass 4: failed' out.txt
kill -TERM "$run"
wait "$run"
status=$?
check "stopped by SIGTERM (status $status)" [ "$status" -eq 143 ]
silent=$(failed a2)
check "the dead gateway's unit fails its passes too" at_least 2 failed d1
check "a1 shares a2's line, and its pace: a pass for each of a2's" \
  [ "$(completed a1)" -ge $((silent - 1)) ] && [ "$(completed a1)" -le $((silent + 1)) ]
# Sharing one thread, a unit would get one pass for each of the silent
# unit's (each costs its timeout, 1.5 s); on lines of their own, several
# (a serial line's pass takes 31 requests, each with its quiet time).
for unit in b1 b2 g1 g2; do
  check "$unit keeps its pace: $(completed "$unit") passes to a2's $silent" \
    [ "$(completed "$unit")" -ge $((2 * silent)) ]
  check "$unit never fails" [ "$(failed "$unit")" -eq 0 ]
done
check "line a's statistics" grep -q '^--- a: hostA [0-9]* 8N1 link statistics ---$' out.txt
check "line b's statistics" grep -q '^--- b: hostB [0-9]* 8N1 link statistics ---$' out.txt
check "the gateway's statistics" grep -q "^--- gw: 127.0.0.1:$(cat gw.port) link statistics ---$" out.txt
check "a2 got no reply" grep -q '^a2: [0-9]* requests, 0 replies' out.txt

# @NAME: a unit of the third line alone, on its line.
: > gw.log
"$hubhost" --site site.json --interval 0 pass=2@g2 > out.txt 2>&1
check "pass=2@g2 runs g2's passes" [ "$(completed g2)" -eq 2 ]
check "and no other unit's" [ "$(grep -c ': pass [0-9]*:' out.txt)" -eq 2 ]
check "every request went to unit 2 of the gateway" [ "$(awk '$2 != 2' gw.log | wc -l)" -eq 0 ]
check "and 62 of them" [ "$(wc -l < gw.log)" -eq 62 ]

# The events say which line a unit is on.
"$hubhost" --site site.json --events events.json pass@b1 > /dev/null 2>&1
check "an event names the unit's line" \
  grep -q '"event":"pass".*"line":"b".*"unit":"b1"\|"line":"b".*"unit":"b1".*"event":"pass"' events.json

# The exports say which line a unit is on: simulated units on two lines,
# one pass each, read back retained from a broker of the test's own.
start_broker || { check "the broker starts" false; summary site-lines; exit; }
cat > exported.json <<'JSON'
{"name": "plant", "lines": [{"name": "north", "units": [{"name": "n1"}]},
                            {"name": "south", "units": [{"name": "s1"}]}]}
JSON
"$hubhost" --site exported.json --mqtt "$(broker_url)" pass=1 > mqtt.out 2>&1
retained() { timeout 10 mosquitto_sub $(sub_args) -C 1 -W 5 -t "$1"; }
check "n1's state names its line" bash -c '[[ "$1" == *"\"line\":\"north\""* ]]' _ "$(retained tavik/plant/n1/state)"
check "s1's state names its line" bash -c '[[ "$1" == *"\"line\":\"south\""* ]]' _ "$(retained tavik/plant/s1/state)"
discovery=$(retained 'homeassistant/sensor/tavik_plant_s1/+/config')
check "s1's entity takes its line from the state" \
  bash -c '[[ "$1" == *"\"json_attributes_topic\":\"tavik/plant/s1/state\""* ]]' _ "$discovery"

summary site-lines
