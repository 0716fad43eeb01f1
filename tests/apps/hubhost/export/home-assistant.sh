#!/usr/bin/env bash
# hubhost's Home Assistant side against a real mosquitto and tavik-sim over
# loopback TCP: the retained discovery, sent again when Home Assistant says
# it is back; commands with MQTT 5 correlation data written to the
# simulator (its registers read with mbpoll) and answered with the value
# read back; bad and retained commands writing nothing; the commands of a
# unit that stopped answering refused at once. Every wait is bounded.
# Usage: home-assistant.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../support/checks.sh"
build=$(cd "$1" && pwd)
examples=$(cd "$here/../../../../examples" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$here/../../../support/scratch.sh"
source "$here/../../../support/broker.sh"

start_broker || { echo "FAILED: no broker"; exit 1; }
"$sim" --tcp 127.0.0.1:0 2>sim.log &
pids+=($!)
wait_for sim.log "serving unit" || { echo "FAILED: no simulator"; exit 1; }
sim_port=$(sed -n 's/.*serving unit [0-9]* on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)

sub() { timeout 20 mosquitto_sub $(sub_args) "$@"; }
pub() { mosquitto_pub $(sub_args) "$@"; }
register() {  # register ADDRESS: the simulator's holding register
  mbpoll -m tcp -p "$sim_port" -a 1 -t 4 -0 -r "$1" -c 1 -1 127.0.0.1 2>/dev/null |
    sed -n 's/^\[[0-9]*\]:[[:space:]]*//p'
}
# until_result FILE: the first result in FILE, 15 s at most.
until_result() {
  for _ in $(seq 150); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}
# command_result TOPIC PAYLOAD [mosquitto_pub options]: publishes the
# command and prints the result line (payload, a tab, correlation data).
command_result() {
  local topic=$1 payload=$2
  shift 2
  rm -f result.txt
  sub -V 5 -t tavik/unit/unit/result -C 1 -W 15 -F '%p	%D' >result.txt &
  local sub_pid=$!
  sleep 0.3
  pub -V 5 -t "$topic" -m "$payload" "$@"
  wait "$sub_pid"
  cat result.txt
}

# A command left retained on a set topic before hubhost connects: it must
# not be taken when the subscription hands it over.
pub -r -t tavik/unit/unit/climate/temperature/set -m 19
sub -t tavik/unit/unit/result -F '%p' >early-results.txt 2>/dev/null &
pids+=($!)
early_pid=$!

# Discovery left retained by an earlier run: of a unit no longer in the site,
# of a point the unit no longer has, and another site's, which stays.
stale_of() {  # stale_of SITE ID: a discovery payload of SITE's bridge
  printf '{"name":"old","unique_id":"old_%s","state_topic":"tavik/%s/gone/state","availability":[{"topic":"tavik/%s/bridge"}]}' "$2" "$1" "$1"
}
pub -r -t homeassistant/sensor/tavik_unit_gone/point_00000001/config -m "$(stale_of unit 1)"
pub -r -t homeassistant/sensor/tavik_unit_unit/point_00000002/config -m "$(stale_of unit 2)"
pub -r -t homeassistant/sensor/tavik_other_gone/point_00000003/config -m "$(stale_of other 3)"
retained_config() { sub -t "homeassistant/$1/config" -C 1 -W 2 -F '%p' 2>/dev/null; }

# The simulator serves one connection at a time: its registers are read
# while hubhost is stopped.
start_hubhost() {
  "$hubhost" --tcp "127.0.0.1:$sim_port" --dictionary "$examples" \
    --settings "$examples/settings-mode1.json" --interval 0.2 \
    --mqtt "$(broker_url)" --mqtt-commands pass=0 >>hubhost.out 2>>hubhost.err &
  pids+=($!)
  hubhost_pid=$!
}
stop_hubhost() {
  kill "$hubhost_pid"
  wait "$hubhost_pid" 2>/dev/null
}
start_hubhost

# --- Discovery, retained: every entity of the unit, the climate one with
# its command topics.
climate=homeassistant/climate/tavik_unit_unit/climate/config
for _ in $(seq 100); do
  sub -t "$climate" -C 1 -W 1 -F '%r %p' >climate.txt 2>/dev/null
  grep -q '^1 ' climate.txt && break
  sleep 0.1
done
check "the climate entity is discovered, retained" grep -q '^1 {' climate.txt
check "its mode comes from what the unit reported" \
  grep -qF "\"mode_state_template\":\"{{ 'cool' if value_json['开关机设置'] == '开机' else 'off' }}\"" climate.txt
check "its command topics are advertised" \
  grep -qF '"temperature_command_topic":"tavik/unit/unit/climate/temperature/set"' climate.txt
check "both the bridge and the unit decide availability" \
  grep -qF '"availability":[{"topic":"tavik/unit/bridge"},{"topic":"tavik/unit/unit/availability"}],"availability_mode":"all"' climate.txt
sub -t 'homeassistant/#' -W 2 -F '%r %t %p' >discovery.txt 2>/dev/null
sensors=$(grep -c '^1 homeassistant/sensor/tavik_unit_unit/point_[0-9a-f]*/config ' discovery.txt)
alarms=$(grep -c '^1 homeassistant/binary_sensor/tavik_unit_unit/alarm_[0-9a-f]*/config ' discovery.txt)
check "a retained sensor for each analog point ($sensors)" test "$sensors" -ge 70
check "a retained binary sensor for each alarm ($alarms)" test "$alarms" -eq 79
return_air=$(grep -F '"name":"回风温度"' discovery.txt)
check "the return air temperature is a temperature in °C" \
  grep -qF '"device_class":"temperature"' <<<"$return_air"
check "measured, in °C" grep -qF '"state_class":"measurement","state_topic":"tavik/unit/unit/state","unique_id":"tavik_unit_unit_point_' <<<"$return_air"
check "its template reads the member by its label" \
  grep -qF '"unit_of_measurement":"°C","value_template":"{{ value_json['"'回风温度'"'] }}"' <<<"$return_air"
offset=$(grep -F '"name":"除湿温度补偿"' discovery.txt)
check "the dehumidifying compensation, a flag of the mode, has no unit" \
  test "$(grep -c unit_of_measurement <<<"$offset")" -eq 0
check "and no temperature, which Home Assistant would convert as absolute" \
  test "$(grep -c device_class <<<"$offset")" -eq 0
check "set point bounds are diagnostic" \
  grep -qF '"entity_category":"diagnostic"' <<<"$(grep -F '"name":"温度设定最小值"' discovery.txt)"
check "alarm limits are diagnostic" \
  grep -qF '"entity_category":"diagnostic"' <<<"$(grep -F '"name":"回风高温报警限值"' discovery.txt)"
check "a measurement is not" test "$(grep -c entity_category <<<"$return_air")" -eq 0
check "the climate entity offers the humidity set point" \
  grep -qF '"target_humidity_command_topic":"tavik/unit/unit/climate/humidity/set"' climate.txt
check "the discovery of a unit no longer in the site is cleared" \
  test -z "$(retained_config sensor/tavik_unit_gone/point_00000001)"
check "so is that of a point the unit no longer has" \
  test -z "$(retained_config sensor/tavik_unit_unit/point_00000002)"
check "another site's stays" test -n "$(retained_config sensor/tavik_other_gone/point_00000003)"
check "unique ids are unique" \
  test "$(grep -o '"unique_id":"[^"]*"' discovery.txt | sort | uniq -d | wc -l)" -eq 0

# --- The retained command: no result, nothing written.
kill "$early_pid"
check "a retained command is not taken" test ! -s early-results.txt
pub -r -n -t tavik/unit/unit/climate/temperature/set

# --- Home Assistant back: discovery again, fresh (not the broker's
# retained copy).
sub -R -t "$climate" -C 1 -W 10 -F '%p' >again.txt &
again_pid=$!
sleep 0.5
pub -t homeassistant/status -m online
wait "$again_pid"
check "discovery is sent again when Home Assistant is online" grep -q '"unique_id":"tavik_unit_unit_climate"' again.txt

# --- A set point with correlation data: written (in tenths), read back,
# answered with the value as `show` writes it, not in full float precision.
out=$(command_result tavik/unit/unit/set \
  '{"id":"t1","control":"310:{\"signal_id\":\"150800310010\",\"SetValue\":23.15}"}' \
  -D publish correlation-data c0ffee)
check "the set point's result carries the value read back ($out)" \
  grep -qP '^\{"id":"t1","ok":true,"value":23.2\}\tc0ffee$' <<<"$out"

# --- A malformed command and a raw write without its option: nothing
# written, an error result each.
out=$(command_result tavik/unit/unit/set '{"id":"t2","control":"310:{bad"}' \
  -D publish correlation-data bad1)
check "a malformed command gets an error ($out)" \
  grep -qP '^\{"error":".+","id":"t2","ok":false\}\tbad1$' <<<"$out"
out=$(command_result tavik/unit/unit/set '206:b90b0a00')
check "a raw write is refused without --mqtt-raw-writes ($out)" grep -qF 'mqtt-raw-writes' <<<"$out"
out=$(command_result tavik/unit/unit/climate/temperature/set 40)
check "a set point out of the unit's range is refused ($out)" grep -qF '"ok":false' <<<"$out"
stop_hubhost
check "the simulator holds the set point, none of the refused or retained" test "$(register 3001)" = 232
start_hubhost
# Connected, and a few passes read the unit's set point range.
for _ in $(seq 100); do
  [ "$(grep -c '^pass 3: completed' hubhost.out)" -ge 2 ] && [ "$(grep -c 'mqtt: connected' hubhost.err)" -ge 2 ] && break
  sleep 0.1
done


# --- Home Assistant's climate topics.
out=$(command_result tavik/unit/unit/climate/temperature/set 23)
check "the climate temperature topic sets the point ($out)" grep -qF '"ok":true,"value":23' <<<"$out"
out=$(command_result tavik/unit/unit/climate/humidity/set 55)
check "the climate humidity topic sets the humidity point ($out)" grep -qF '"ok":true,"value":55' <<<"$out"
sub -V 5 -t ha/reply -C 1 -W 15 -F '%p' >reply.txt &
reply_pid=$!
out=$(command_result tavik/unit/unit/climate/mode/set off -D publish response-topic ha/reply)
check "\"off\" switches the unit off, read back ($out)" grep -qF '"ok":true,"value":"关机"' <<<"$out"
wait "$reply_pid"
check "the result goes to the response topic too" grep -qF '"ok":true,"value":"关机"' reply.txt
# A retained command published while hubhost is connected: the broker
# delivers it live, and it is refused all the same.
pub -r -t tavik/unit/unit/climate/mode/set -m cool
live_retained() { grep -q "retained message on tavik/unit/unit/climate/mode/set" hubhost.err; }
check "a retained command is refused while connected too" poll 15 live_retained
check "with its reason" grep -q "retained message on tavik/unit/unit/climate/mode/set is not taken as a command: .*again" hubhost.err
pub -r -n -t tavik/unit/unit/climate/mode/set
stop_hubhost
check "the simulator holds 23.0" test "$(register 3001)" = 230
check "the simulator's switch register is 0" test "$(register 3000)" = 0
check "the retained command was reported" grep -q "retained message on tavik/unit/unit/climate/temperature/set" hubhost.err

# --- Without --mqtt-commands: no command topics, and no climate entity,
# whose controls would do nothing; the one left by the runs before cleared.
"$hubhost" --tcp "127.0.0.1:$sim_port" --dictionary "$examples" --interval 0.2 \
  --mqtt "$(broker_url)" pass=0 >>hubhost.out 2>>hubhost.err &
pids+=($!)
hubhost_pid=$!
climate_cleared() { test -z "$(retained_config climate/tavik_unit_unit/climate)"; }
check "without commands, the climate entity is cleared" poll 20 climate_cleared
sub -t 'homeassistant/#' -W 2 -F '%r %t %p' >read-only.txt 2>/dev/null
check "and no entity has a command topic" test "$(grep -c command_topic read-only.txt)" -eq 0
check "the switch is a binary sensor" \
  grep -qF "\"value_template\":\"{{ 'ON' if value_json['开关机设置'] == '开机' else 'OFF' }}\"" read-only.txt
stop_hubhost

# --- The switch in the form the plug-in's own mode takes: settings whose
# "b_mode" the plug-in reads as 0 (a text that is no number), so it takes
# JSON, not the bare id of mode 1.
printf '{"appSetting":{"b_mode":"abc"}}\n' >mode-text.json
"$hubhost" --tcp "127.0.0.1:$sim_port" --dictionary "$examples" --settings mode-text.json \
  --interval 0.2 --mqtt "$(broker_url)" --mqtt-commands pass=0 >>hubhost.out 2>>hubhost.err &
pids+=($!)
hubhost_pid=$!
for _ in $(seq 100); do
  [ "$(sub -t tavik/unit/bridge -C 1 -W 1 -F '%p' 2>/dev/null)" = online ] && break
  sleep 0.1
done
out=$(command_result tavik/unit/unit/climate/mode/set cool)
check "a unit in another mode is switched on all the same ($out)" \
  grep -qF '"ok":true,"value":"开机"' <<<"$out"
stop_hubhost
check "the simulator's switch register is 1" test "$(register 3000)" = 1

# --- A unit that stopped answering: each write would hold the line for its
# timeout and retries, so its commands are refused at once.
"$sim" --tcp 127.0.0.1:0 --silent 1:after=2s 2>silent-sim.log &
pids+=($!)
wait_for silent-sim.log "serving unit" || { echo "FAILED: no simulator"; exit 1; }
silent_port=$(sed -n 's/.*serving unit [0-9]* on 127.0.0.1:\([0-9]*\).*/\1/p' silent-sim.log)
"$hubhost" --tcp "127.0.0.1:$silent_port" --dictionary "$examples" --interval 0.2 \
  --mqtt "$(broker_url)" --mqtt-commands pass=0 >silent.out 2>silent.err &
pids+=($!)
hubhost_pid=$!
lost() { grep -q "unit lost" silent.out; }
for _ in $(seq 200); do lost && break; sleep 0.1; done
check "the silent unit is lost" lost
out=$(command_result tavik/unit/unit/climate/mode/set cool)
check "its command is refused at once, nothing written ($out)" \
  grep -qF '"error":"the unit is not answering (lost since 20' <<<"$out"
stop_hubhost

# --- A backlog on one unit delays no other: 20 set points for ac3, then one
# for ac2, on a line of three units. Each set point waits for a pass of its
# unit to read it back; ac2's is answered in its own turn, not after ac3's.
"$sim" --tcp 127.0.0.1:0 --slaves 1-3 2>three-sim.log &
pids+=($!)
wait_for three-sim.log "serving units" || { echo "FAILED: no simulator"; exit 1; }
three_port=$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' three-sim.log)
cat >three.json <<JSON
{"name": "plant", "line": {"tcp": "127.0.0.1:$three_port", "timeout": 0.3},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2}, {"name": "ac3", "unit": 3}]}
JSON
"$hubhost" --site three.json --dictionary "$examples" --interval 0.2 --mqtt "$(broker_url)" \
  --mqtt-commands pass=0 >three.out 2>three.err &
pids+=($!)
hubhost_pid=$!
ranges_read() { [ "$(grep -c 'pass 2: completed' three.out)" -ge 3 ] && grep -q 'mqtt: connected' three.err; }
poll 20 ranges_read
mosquitto_sub $(sub_args) -t 'tavik/plant/+/result' -v >three-results.txt 2>/dev/null &
results_pid=$!
pids+=($!)
sleep 0.3
for n in $(seq 20); do echo "$((20 + n % 5))"; done | pub -t tavik/plant/ac3/climate/temperature/set -l
pub -t tavik/plant/ac2/climate/temperature/set -m 24
ac2_answered() { grep -q '^tavik/plant/ac2/result ' three-results.txt; }
check "ac2's command is answered while ac3 has a backlog" poll 60 ac2_answered
ac3_before=$(sed '/^tavik\/plant\/ac2\/result /q' three-results.txt | grep -c '^tavik/plant/ac3/result ')
check "ac2 waited for its own line's turn, not for ac3's backlog ($ac3_before of ac3's first)" \
  test "$ac3_before" -le 3
check "ac2's set point is read back" grep -q '^tavik/plant/ac2/result {"ok":true,"value":24' three-results.txt
kill "$results_pid"
stop_hubhost
summary "home assistant"
