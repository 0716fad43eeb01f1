#!/usr/bin/env bash
# hubhost exporting a site of four units served by tavik-sim to a mosquitto
# broker of the test's own, read back with mosquitto_sub: retained
# availability, state and alarms; the last will after SIGKILL; a unit
# silenced and back; the broker stopped for 30 s and started again while
# hubhost polls with --history: every record stored meanwhile follows on the
# history topic, in order, then the current state; a restart of hubhost
# resumes at its cursor; the catch-up in the pause between rounds; a broker
# that asks for a password, and one over TLS.
# Usage: mqtt-export.sh BUILD_DIR EXAMPLES_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../support/checks.sh"

build=$(cd "$1" && pwd)
examples=$(cd "$2" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$here/../../../support/scratch.sh"
source "$here/../../../support/broker.sh"

# until SECONDS COMMAND...: polls COMMAND every tenth of a second until it
# succeeds; fails after SECONDS.
until_true() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# json_holds FILTER JSON: the filter of jq is true of the JSON.
json_holds() { jq -e "$1" <<<"$2" >/dev/null; }
# at_least N COMMAND...: COMMAND prints a number of N or more.
at_least() {
  local n=$1
  shift
  [ "$("$@")" -ge "$n" ]
}
connects() { grep -c 'mqtt: connected' hubhost.err; }
# How long a wait for hubhost to reach a broker that is back may take: its
# waits between attempts double up to 30 s, 20% longer at most (36 s), so
# after an outage of half a minute its next attempt may come that long
# after the broker's return; twice that and more holds on a busy machine.
reconnect_bound=90
# What the subscriber got, one line each: RETAIN TOPIC PAYLOAD.
on_topic() { grep "^[01] tavik/plant/$1 " sub.txt | cut -d' ' -f3-; }
retained_on() { grep "^1 tavik/plant/$1 " sub.txt | cut -d' ' -f3-; }
last_on() { on_topic "$1" | tail -n 1; }
count_on() { on_topic "$1" | wc -l; }
# The record ids the history topic of UNIT carried, in order.
history_ids() { on_topic "$1/history" | jq -r '.record'; }
sql() { sqlite3 -cmd ".timeout 5000" history.db "$1"; }

start_subscriber() {
  # A subscriber the broker remembers (-c, QoS 1) across its own restart,
  # so that nothing published while it reconnects is missed.
  mosquitto_sub $(sub_args) -i tester -c -q 1 -v -F '%r %t %p' -t 'tavik/#' >> sub.txt 2>sub.err &
  sub_pid=$!
  pids+=("$sub_pid")
  until_true 10 grep -q "as tester" "$broker_dir/broker.log"
}

start_hubhost() {  # start_hubhost OPTIONS...: polls until signalled
  "$hubhost" --site site.json --dictionary "$examples" --history history.db --interval 0.5 \
    --events events.json --mqtt "$(broker_url)" "$@" pass=1000000 >hubhost.out 2>>hubhost.err &
  hubhost_pid=$!
  pids+=("$hubhost_pid")
}

# All four units' state arrived (at least N states each).
states_of_all() {
  local n=${1:-1} u
  for u in ac1 ac2 ac3 ac4; do [ "$(count_on $u/state)" -ge "$n" ] || return 1; done
}

# Each unit its own image; ac2's raises alarms.
jq -n --slurpfile alarms "$examples/registers-alarms.json" \
  '{units: {"1": {"2152": 211}, "2": ($alarms[0] + {"2152": 222}), "3": {"2152": 233}, "4": {"2152": 244}}}' \
  > images.json
# ac4 stops answering 4 s after the start, for 3 s.
"$sim" --tcp 127.0.0.1:0 --slaves 1-4 --registers images.json --silent 4:after=4s:for=3s 2>sim.log &
pids+=($!)
wait_for sim.log "serving units" || { check "tavik-sim starts" false; summary; exit; }
sim_port=$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)
cat > site.json <<JSON
{"name": "plant", "line": {"tcp": "127.0.0.1:$sim_port", "timeout": 0.3},
 "backoff": {"initial": 0.5, "cap": 1},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2, "dataId": 2},
           {"name": "ac3", "unit": 3, "dataId": 3}, {"name": "ac4", "unit": 4, "dataId": 4}]}
JSON

# --- the live topics
start_broker --persist || { check "the broker starts" false; summary; exit; }
start_subscriber
check "the subscriber is connected" [ $? -eq 0 ]
start_hubhost
check "each unit's state arrives" until_true 20 states_of_all
# A subscriber that comes later gets what is retained.
retained() { mosquitto_sub $(sub_args) -C 1 -W 5 -v -F '%r %t %p' -t "tavik/plant/$1"; }
check "the bridge is online, retained" grep -qx "1 tavik/plant/bridge online" <(retained bridge)
for u in ac1 ac2 ac3 ac4; do
  check "$u: availability online" grep -q "^[01] tavik/plant/$u/availability online" sub.txt
done
state=$(last_on ac3/state)
check "ac3's state names its values by label, with time and seq" \
  json_holds '(.["回风温度"] * 10 | round) == 233 and (.time | test("^20[0-9-]{8}T[0-9:]{8}\\.[0-9]{3}Z$")) and (.seq >= 1)' "$state"
check "the state is retained" grep -q "^1 tavik/plant/ac1/state " <(retained ac1/state)
check "ac2's alarms stand, retained" json_holds '.standing | length > 0' "$(retained ac2/alarms | cut -d' ' -f3-)"
check "ac1 has none" json_holds '.standing == []' "$(last_on ac1/alarms)"

# ac4, silent for 3 s, is lost and back.
ac4_back() { on_topic ac4/availability | tr '\n' ' ' | grep -q "offline online $"; }
check "ac4 goes offline while silent, and online after" until_true 20 ac4_back
lost_at=$(grep -n "tavik/plant/ac4/availability offline" sub.txt | tail -n 1 | cut -d: -f1)
back_at=$(grep -n "tavik/plant/ac4/availability online" sub.txt | tail -n 1 | cut -d: -f1)
check "no state of ac4 while it is offline" \
  [ "$(sed -n "${lost_at},${back_at}p" sub.txt | grep -c 'tavik/plant/ac4/state')" -eq 0 ]

# --- the broker away for 30 s while hubhost polls with --history
until_true 10 grep -q '"mqtt"' events.json
before=$(sql "SELECT coalesce(max(id), 0) FROM record")  # none yet committed: 0
stop_broker
check "hubhost tells the loss" until_true 10 grep -q "mqtt: lost the broker" hubhost.err
passes_before=$(grep -c '"event":"pass"' events.json)
sleep 30
check "polling goes on while the broker is away" \
  [ $(($(grep -c '"event":"pass"' events.json) - passes_before)) -ge 100 ]
restart_broker
check "the broker is back on its port" [ $? -eq 0 ]
restarted=$(sql "SELECT max(id) FROM record")
check "records were stored while the broker was away" [ $((restarted - before)) -ge 100 ]
check "hubhost connects again" until_true "$reconnect_bound" at_least 2 connects

# Every unit's records of the outage arrive on its history topic, in order,
# then its current state.
outage_arrived() {
  local u=$1
  sql "SELECT id FROM record WHERE unit = '$u' AND id > $before AND id <= $restarted ORDER BY id" > want.$u
  history_ids $u | awk -v from="$before" -v to="$restarted" '$1 > from && $1 <= to' > got.$u
  cmp -s want.$u got.$u
}
for u in ac1 ac2 ac3 ac4; do
  check "$u: each record of the outage on the history topic, in order" until_true 30 outage_arrived $u
  last_history=$(grep -n "tavik/plant/$u/history " sub.txt | tail -n 1 | cut -d: -f1)
  check "$u: its current state follows" \
    until_true 10 sh -c "tail -n +$last_history sub.txt | grep -q 'tavik/plant/$u/state '"
done
# A state's identity: the latest record stored when it was sent, which it
# stands for (the first states, before a record was stored, have none).
stated_record() { last_on ac3/state | jq -e '.record | type == "number"' >/dev/null; }
check "the state after the catch-up carries a record id" stated_record
check "the id of one of the unit's stored records" \
  test "$(sql "SELECT count(*) FROM record WHERE unit = 'ac3' AND id = $(last_on ac3/state | jq .record)")" -eq 1
record=$(on_topic ac3/history | tail -n 1)
check "a history message is the record decoded, with its own time" \
  json_holds '(.["回风温度"] * 10 | round) == 233 and (.record | type) == "number" and (.time | endswith("Z"))' "$record"
check "history messages are not retained" [ "$(grep -c '^1 tavik/plant/[a-z0-9]*/history' sub.txt)" -eq 0 ]
check "the reconnect is an event" \
  at_least 2 sh -c "jq -c 'select(.event == \"mqtt\" and .args[0] == \"connected\")' events.json | wc -l"

# The broker took them: the cursor kept in the history passes them (it is
# saved once a second at most).
cursor_passed() {
  local u=$1
  at_least "$(sql "SELECT max(id) FROM record WHERE unit = '$u' AND id <= $restarted")" \
    sql "SELECT coalesce(max(record), 0) FROM mqtt_cursor WHERE unit = '$u'"
}
for u in ac1 ac2 ac3 ac4; do
  check "$u: the cursor kept in the history passes the outage's records" until_true 10 cursor_passed $u
done

# --- SIGKILL: the last will says offline
# (The shell's note of the killed job is not the test's output.)
{ kill -KILL "$hubhost_pid"; wait "$hubhost_pid"; } 2>/dev/null
check "the bridge goes offline by the last will after SIGKILL" \
  until_true 60 grep -q "^[01] tavik/plant/bridge offline" sub.txt
declare -A cursor
for u in ac1 ac2 ac3 ac4; do cursor[$u]=$(sql "SELECT record FROM mqtt_cursor WHERE unit = '$u'"); done

# --- a restart of hubhost resumes at the cursor, broker away at first
stop_broker
: > sub.txt
killed=$(sql "SELECT max(id) FROM record")
start_hubhost
check "the restarted hubhost stores while the broker is away" \
  until_true 20 at_least 20 sql "SELECT count(*) FROM record WHERE id > $killed"
restart_broker
away=$(sql "SELECT max(id) FROM record")
check "the restarted hubhost connects" until_true "$reconnect_bound" at_least 3 connects
resumed() {
  local u=$1
  sql "SELECT id FROM record WHERE unit = '$u' AND id > ${cursor[$u]} AND id <= $away ORDER BY id" > want.$u
  history_ids $u | awk -v from="${cursor[$u]}" -v to="$away" '$1 > from && $1 <= to' > got.$u
  cmp -s want.$u got.$u
}
for u in ac1 ac2 ac3 ac4; do
  check "$u: after the restart, every record since the cursor arrives, in order" until_true 30 resumed $u
  check "$u: nothing from before the cursor is sent again" \
    [ "$(history_ids $u | awk -v c="${cursor[$u]}" '$1 <= c' | wc -l)" -eq 0 ]
done
kill -TERM "$hubhost_pid"
wait "$hubhost_pid"
check "SIGTERM ends hubhost as a signal does" [ $? -eq 143 ]
check "a clean end says offline on the bridge" until_true 5 grep -q "^[01] tavik/plant/bridge offline" sub.txt

# --- the catch-up goes on in the pause between rounds: the simulated unit's
# records stored while the broker was away, the broker back during a pause
# of ten minutes after the first round; a stop signal ends the pause
stop_broker
"$hubhost" --dictionary "$examples" --history idle.db --mqtt "$(broker_url)" --interval 0 pass=300 \
  >/dev/null 2>>hubhost.err
idle_stored=$(sqlite3 idle.db "SELECT count(*) FROM record")
"$hubhost" --dictionary "$examples" --history idle.db --mqtt "$(broker_url)" --interval 600 pass=2 \
  --events idle.json >/dev/null 2>>hubhost.err &
idle_pid=$!
pids+=("$idle_pid")
check "the first round is done, the pause begun" until_true 20 grep -q '"event":"pass"' idle.json
restart_broker
check "the broker is back for the pause" [ $? -eq 0 ]
idle_history() { grep -c "^0 tavik/unit/unit/history " sub.txt; }
check "every record stored while the broker was away arrives during the pause" \
  until_true 60 at_least "$idle_stored" idle_history
# Gone, or a zombie waiting for the shell's wait.
ended() { ! ps -o stat= -p "$1" | grep -q '^[^Z]'; }
kill -INT "$idle_pid"
check "a stop signal ends the pause" until_true 20 ended "$idle_pid"
wait "$idle_pid"
check "SIGINT ends hubhost as a signal does" [ $? -eq 130 ]
kill "$sub_pid"
stop_broker

# --- without --history, the broker away: a bounded queue, its drops told
"$hubhost" --site site.json --dictionary "$examples" --interval 0 --mqtt "$(broker_url)" --mqtt-queue 5 \
  pass=20 >queue.out 2>queue.err
check "polling ends well with the broker away" [ $? -eq 0 ]
check "the messages beyond the queue are told as dropped" grep -q "mqtt: 75 messages dropped" queue.err

# --- without --history: what waited in the queue follows the reconnect, in
# order, then the current state
: > sub.txt
"$hubhost" --site site.json --dictionary "$examples" --interval 0.2 --events plain.json \
  --mqtt "$(broker_url)" pass=1000000 >plain.out 2>plain.err &
plain_pid=$!
pids+=("$plain_pid")
passes() { jq -c 'select(.event == "pass")' plain.json 2>/dev/null | wc -l; }
until_true 20 at_least 20 passes
restart_broker
start_subscriber  # the broker kept what came for it meanwhile
queued_then_state() {
  local seqs
  seqs=$(on_topic ac1/history | jq -r .seq)
  [ "$(wc -l <<<"$seqs")" -ge 5 ] && [ "$seqs" = "$(sort -n -u <<<"$seqs")" ] &&
    tail -n +"$(grep -n 'tavik/plant/ac1/history ' sub.txt | tail -n 1 | cut -d: -f1)" sub.txt |
    grep -q 'tavik/plant/ac1/state '
}
check "the queued states arrive on the history topic in order, then the state" until_true 30 queued_then_state
# Without a history, each the unit and its pass time: the same on the
# history topic as on the state topic, and distinct.
identified() { jq -se 'length > 0 and all(.[]; .record == ("ac1/" + .time))' >/dev/null; }
queued_identified() { on_topic ac1/history | identified; }
state_identified() { last_on ac1/state | identified; }
check "each queued state's identity is its unit and pass time" queued_identified
check "so is the state's" state_identified
check "no two alike" test "$(on_topic ac1/history | jq -r .record | sort | uniq -d | wc -l)" -eq 0
kill -TERM "$plain_pid"
wait "$plain_pid"
kill "$sub_pid"
stop_broker

# short_run OPTIONS...: ten quick passes exporting to the broker.
short_run() {
  "$hubhost" --site site.json --dictionary "$examples" --interval 0.2 --mqtt "$(broker_url)" "$@" pass=10 \
    >short.out 2>short.err
}

# --- a broker that asks for a user name and password
password=pw-$RANDOM-secret
start_broker --user exporter:$password
printf 'exporter\n%s\n' "$password" > credentials
chmod 600 credentials
short_run --mqtt-credentials credentials
check "credentials from a file: connected" grep -q "mqtt: connected" short.err
check "and the state is there" grep -q "^1 tavik/plant/ac1/state " <(retained ac1/state)
check "the password is shown nowhere" sh -c "! grep -q '$password' short.out short.err events.json"
chmod 644 credentials
short_run --mqtt-credentials credentials
check "a credentials file others may read is warned of" grep -q "others than its owner may read it" short.err
HUBHOST_MQTT_USERNAME=exporter HUBHOST_MQTT_PASSWORD=$password short_run
check "credentials from the environment: connected" grep -q "mqtt: connected" short.err
HUBHOST_MQTT_USERNAME=exporter HUBHOST_MQTT_PASSWORD=wrong short_run
check "a wrong password: polling goes on" [ $? -eq 0 ]
check "and the refusal is told" grep -q "cannot reach the broker.*refused" short.err
stop_broker

# --- a broker that refuses the units' state and alarms (its ACL): each
# reason is told once, naming a topic, and how many were refused at the end
printf 'topic readwrite %s\n' tavik/plant/bridge tavik/plant/+/availability 'homeassistant/#' > acl
start_broker --acl "$PWD/acl"
short_run --events refused.json
check "refused messages: polling goes on" [ $? -eq 0 ]
check "the refusal is told once, with its topic" \
  [ "$(grep -Ec "refused a message on tavik/plant/ac[1-4]/[a-z]+: Not authorized" short.err)" -eq 1 ]
check "as an event" jq -se 'any(.[]; .event == "mqtt" and .args[0] == "refused"
  and .args[2] == "Not authorized" and (.args[3] | test("^tavik/plant/ac[1-4]/[a-z]+$")))' refused.json
check "and the count at the end" grep -Eq "refused [0-9]+ messages: Not authorized$" short.err
stop_broker

# --- TLS with the test's own CA
start_broker --tls
short_run --mqtt-ca "$broker_ca"
check "TLS with the CA file: connected" grep -q "mqtt: connected to mqtts://localhost:$broker_port" short.err
check "and the state is there" grep -q "^1 tavik/plant/ac1/state " <(retained ac1/state)
short_run
check "TLS with a CA the system does not trust: polling goes on" [ $? -eq 0 ]
check "and the failure is told" grep -q "cannot reach the broker" short.err
stop_broker

# --- an alarm that rises and clears is published at once, each time: the
# fire alarm (register 2100) of the simulated unit in the process, raised
# and cleared by raw writes
start_broker
mosquitto_sub $(sub_args) -t tavik/unit/unit/alarms > alarms.txt 2>/dev/null &
alarms_sub=$!
pids+=("$alarms_sub")
until_true 10 grep -q "New client connected" "$broker_dir/broker.log"
"$hubhost" --dictionary "$examples" --mqtt "$(broker_url)" --interval 0.2 pass=3 \
  control-hex=206:34080100 pass=3 control-hex=206:34080000 pass=3 >alarms.out 2>alarms.err
standing_seen() { jq -c '.standing | map(sub(" \\(.*"; ""))' alarms.txt | tr '\n' ' '; }
rose_and_cleared() { [ "$(standing_seen)" = '[] ["火灾告警"] [] ' ]; }
check "the fire alarm's rise and clear are published as they come" until_true 10 rose_and_cleared
kill "$alarms_sub"
stop_broker

# --- a broker that takes the connection and never answers (stopped: the
# system still accepts connections for it)
start_broker
kill -STOP "$broker_pid"
"$hubhost" --site site.json --dictionary "$examples" --interval 0.2 --events hung.json \
  --mqtt "$(broker_url)" pass=1000000 >hung.out 2>hung.err &
hung_pid=$!
pids+=("$hung_pid")
hung_passes() { jq -c 'select(.event == "pass")' hung.json 2>/dev/null | wc -l; }
check "polling goes on while the broker never answers" until_true 20 at_least 40 hung_passes
# The attempt is given up after 10 s of silence; twice that again for a
# loaded machine.
check "the silent attempt is given up, and told" until_true 40 grep -q "no answer within" hung.err
kill -CONT "$broker_pid"
check "connected once the broker answers" until_true 60 grep -q "mqtt: connected" hung.err
kill -STOP "$broker_pid"
kill -TERM "$hung_pid"
hung_ended() { ! kill -0 "$hung_pid" 2>/dev/null; }
check "a stop signal ends hubhost while the broker hangs" until_true 10 hung_ended
kill -CONT "$broker_pid"
stop_broker

# --- a broker that stops answering once connected: the keepalive goes
# unanswered, and the loss says so
start_broker
"$hubhost" --site site.json --dictionary "$examples" --interval 0.2 --mqtt "$(broker_url)" --mqtt-keepalive 5 \
  pass=1000000 >keepalive.out 2>keepalive.err &
keepalive_pid=$!
pids+=("$keepalive_pid")
check "connected before the broker stops" until_true 20 grep -q "mqtt: connected" keepalive.err
kill -STOP "$broker_pid"
check "a missed keepalive is told plainly" \
  until_true 30 grep -q "lost the broker at .*: no answer from the broker within the keepalive" keepalive.err
kill -TERM "$keepalive_pid"
wait "$keepalive_pid"
kill -CONT "$broker_pid"
stop_broker

# --- another client with hubhost's client id: each takes the session from
# the other; hubhost's waits grow as for failed attempts instead of taking
# it back every second
start_broker
"$hubhost" --site site.json --dictionary "$examples" --interval 0.2 --mqtt "$(broker_url)" \
  --mqtt-client-id twin pass=1000000 >twin.out 2>twin.err &
twin_pid=$!
pids+=("$twin_pid")
check "connected before the twin comes" until_true 20 grep -q "mqtt: connected" twin.err
mosquitto_sub $(sub_args) -i twin -t 'twin/#' >/dev/null 2>&1 &
twin_sub=$!
pids+=("$twin_sub")
twin_connects() { grep -c "mqtt: connected" twin.err; }
# Taking the session back each second would connect about 20 times.
check "the twin costs hubhost at least three losses" until_true 20 at_least 3 twin_connects
sleep_until=$((SECONDS + 20))
while [ "$SECONDS" -lt "$sleep_until" ]; do sleep 1; done
check "and at most eight connects in its first 20 s or so" [ "$(twin_connects)" -le 8 ]
kill "$twin_sub" "$twin_pid"
wait "$twin_pid" 2>/dev/null
stop_broker

summary
