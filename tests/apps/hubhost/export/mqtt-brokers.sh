#!/usr/bin/env bash
# hubhost's export against brokers that are not a full MQTT 5 mosquitto:
# aedes, which speaks MQTT 3.1.1 only (its state, a command answered on the
# result topic with the caller's id in the payload); a mosquitto that keeps
# no retained messages, and one whose maximum QoS is 0: one line naming the
# option to change, and no attempt after it, while polling goes on; one
# whose maximum packet is smaller than a unit's state, told as those are.
# Read back with mosquitto's clients. Every wait is bounded.
# Usage: mqtt-brokers.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../support/checks.sh"
build=$(cd "$1" && pwd)
examples=$(cd "$here/../../../../examples" && pwd)
hubhost="$build/hubhost"
source "$here/../../../support/scratch.sh"
source "$here/../../../support/broker.sh"
source "$here/../../../support/aedes.sh"

# hub URL OUT OPTIONS...: hubhost on its simulated unit, polling until
# signalled, exporting to URL; hub_pid.
hub() {
  local url=$1 out=$2
  shift 2
  "$hubhost" --dictionary "$examples" --interval 0.2 --events "$out.json" --mqtt "$url" "$@" pass=0 \
    >"$out.out" 2>"$out.err" &
  hub_pid=$!
  pids+=("$hub_pid")
}
end_hub() {
  kill -INT "$hub_pid"
  wait "$hub_pid" 2>/dev/null
}
passes() { grep -c '^pass [0-9]*: completed' "$1.out"; }

# --- aedes: MQTT 5 refused, 3.1.1 taken
start_aedes || { check "aedes starts" false; summary "mqtt brokers"; exit; }
aedes_url=mqtt://127.0.0.1:$aedes_port
aedes_sub() { timeout 20 mosquitto_sub -h 127.0.0.1 -p "$aedes_port" -V 311 "$@"; }
hub "$aedes_url" aedes --mqtt-commands
connected_311() { grep -q "mqtt: connected to $aedes_url (MQTT 3.1.1" aedes.err; }
check "hubhost connects to aedes in MQTT 3.1.1" poll 20 connected_311
check "after one refusal of MQTT 5, not a series" \
  test "$(grep -c 'unacceptable protocol version' "$aedes_log")" -eq 1
check "the refusal is no failure to tell" test "$(grep -c 'cannot reach' aedes.err)" -eq 0
aedes_sub -t tavik/unit/unit/state -C 1 -W 10 -F '%r %p' >aedes-state.txt
check "the state is there, retained" grep -q '^1 {.*"seq":' aedes-state.txt
check "the bridge is online, retained" test "$(aedes_sub -t tavik/unit/bridge -C 1 -W 10 -F '%r %p')" = "1 online"
ranges_read() { [ "$(passes aedes)" -ge 2 ]; }
poll 20 ranges_read
aedes_sub -t tavik/unit/unit/result -C 1 -W 15 -F '%p' >aedes-result.txt &
result_pid=$!
sleep 0.3
mosquitto_pub -h 127.0.0.1 -p "$aedes_port" -V 311 -t tavik/unit/unit/set \
  -m '{"id":"c-311","control":"310:{\"signal_id\":\"150800310010\",\"SetValue\":24.5}"}'
wait "$result_pid"
check "a command is answered on the result topic, its id in the payload ($(cat aedes-result.txt))" \
  grep -qx '{"id":"c-311","ok":true,"value":24.5}' aedes-result.txt
end_hub
check "the end says offline on the bridge" \
  test "$(aedes_sub -t tavik/unit/bridge -C 1 -W 10 -F '%p')" = offline
stop_aedes

# given_up NAME OPTION...: hubhost told, once, that the broker will not do,
# naming OPTION, made no attempt after it, and polled on.
given_up() {
  run=$1
  local option=$2 connects
  told() { grep -q "mqtt: the broker at .* will not do: " "$run.err"; }
  check "$run: told that the broker will not do" poll 20 told
  check "$run: the line names $option" grep -q -- "will not do: .*$option" "$run.err"
  connects=$(grep -c "New client connected" "$broker_dir/broker.log")
  until_passes=$(($(passes "$run") + 25))
  polled_on() { [ "$(passes "$run")" -ge "$until_passes" ]; }
  check "$run: polling goes on" poll 30 polled_on
  check "$run: no attempt after it" \
    test "$(grep -c "New client connected" "$broker_dir/broker.log")" -eq "$connects"
  check "$run: told once" test "$(grep -c 'will not do' "$run.err")" -eq 1
  check "$run: as an event" jq -se 'any(.[]; .event == "mqtt" and .args[0] == "given up")' "$run.json" >/dev/null
  end_hub
}

# --- a mosquitto that keeps no retained messages
start_broker --option "retain_available false" || { check "the broker starts" false; summary "mqtt brokers"; exit; }
hub "$(broker_url)" noretain
given_up noretain "retain_available true"
stop_broker

# --- a mosquitto whose maximum QoS is 0: the default QoS 1 is refused,
# --mqtt-qos 0 is served, and the history's catch-up needs QoS 1
start_broker --option "max_qos 0"
hub "$(broker_url)" qos1
given_up qos1 "--mqtt-qos"
hub "$(broker_url)" qos0 --mqtt-qos 0
connected() { grep -q "mqtt: connected" qos0.err; }
check "--mqtt-qos 0 is served" poll 20 connected
check "the state is there" grep -q '"seq"' <(mosquitto_sub $(sub_args) -t tavik/unit/unit/state -C 1 -W 10)
end_hub
hub "$(broker_url)" history0 --mqtt-qos 0 --history history.db
given_up history0 "without --history"
# With --history and the default QoS, --mqtt-qos 0 would not do either:
# the line names what would.
hub "$(broker_url)" history1 --history history1.db
given_up history1 "without --history"
stop_broker

# --- a mosquitto whose maximum packet (2000 bytes) is smaller than the
# unit's state (about 8 KB): the client library refuses each state before
# it goes out, so the broker never has one. That is told once, naming the
# broker's setting, as a broker without retained messages is.
start_broker --option "max_packet_size 2000"
hub "$(broker_url)" smallpacket
told_packet() { grep -q "max_packet_size" smallpacket.err; }
check "smallpacket: a state too big for the broker is told, naming max_packet_size" poll 20 told_packet
check "smallpacket: told once" test "$(grep -c 'max_packet_size' smallpacket.err)" -le 1
end_hub
stop_broker

summary "mqtt brokers"
