#!/usr/bin/env bash
# Two sites, each a hubhost run polling its own units on tavik-sim and
# publishing to its own site broker, both site brokers bridged to a central
# broker (QoS 1, lasting sessions, the central one persistent); a consumer
# of the central broker with a lasting session of its own. The central
# broker is stopped for 20 s and started again on its port, then one site
# broker for a few seconds.
#
# No record lost means: every record a site stored in its history database
# reached the consumer, either as a state published after it and before
# the unit's next record (each state stands for the records stored before
# it, and a state goes out after every pass here: --mqtt-heartbeat 0.001),
# or as a message on the unit's history topic with its record id (the
# records stored while the site's own broker was away). Duplicates are
# allowed (QoS 1: at least once). The site brokers hold what the central
# one misses; hubhost itself holds what its own broker misses.
# Usage: many-sites.sh BUILD_DIR
set -uo pipefail
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../support" && pwd)
source "$support/checks.sh"

build=$(cd "$1" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$support/scratch.sh"
source "$support/broker.sh"
source "$support/bridged-brokers.sh"

now_ms() { date +%s%3N; }

# records SITE [SINCE_MS]: the records SITE's history holds (since a time).
records() {
  sqlite3 -cmd '.timeout 5000' "$1.db" "SELECT count(*) FROM record WHERE time_ms >= ${2:-0}"
}

declare -A units_of=([north]="ac1 ac2 ac3" [south]="ac1 ac2")
declare -A hub_pid

# start_site_run SITE: tavik-sim serving the site's units, and hubhost
# polling them, storing and publishing to the site's broker.
start_site_run() {
  local site=$1 units=() n=0 u
  "$sim" --tcp 127.0.0.1:0 --slaves 1-3 2>"sim-$site.log" &
  pids+=($!)
  wait_for "sim-$site.log" "serving units" || return 1
  local port
  port=$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' "sim-$site.log")
  for u in ${units_of[$site]}; do
    n=$((n + 1))
    units+=("{\"name\": \"$u\", \"unit\": $n}")
  done
  cat > "$site.json" <<JSON
{"name": "$site", "line": {"tcp": "127.0.0.1:$port"},
 "units": [$(IFS=,; echo "${units[*]}")]}
JSON
  "$hubhost" --site "$site.json" --history "$site.db" --interval 0.2 \
    --mqtt "mqtt://127.0.0.1:${port_of[$site]}" --mqtt-heartbeat 0.001 pass=0 \
    >"$site.out" 2>"$site.err" &
  hub_pid[$site]=$!
  pids+=("${hub_pid[$site]}")
}

# The consumer's messages on the state and history topics as CSV rows:
# site, unit, topic's last level, seq or record id, time.
consumed() {
  jq -r 'select(.topic | test("^tavik/[^/]+/[^/]+/(state|history)$"))
         | (.topic | split("/")) as $t | (.payload | fromjson) as $p
         | [$t[1], $t[2], $t[3], (if $t[3] == "state" then $p.seq else $p.record end), $p.time] | @csv' \
    consumer.jsonl > consumed.csv 2>/dev/null
}

# uncovered SITE [BEFORE_MS [SINCE_MS]]: the site's stored records (before
# a time, since another) that reached the consumer neither as a state between them and the unit's
# next record nor on the history topic.
uncovered() {
  consumed
  rm -f check.db
  sqlite3 -cmd '.timeout 5000' check.db <<SQL
CREATE TABLE msg (site TEXT, unit TEXT, kind TEXT, n INTEGER, time TEXT);
.mode csv
.import consumed.csv msg
.mode list
ATTACH '$1.db' AS h;
CREATE TEMP VIEW state AS
  SELECT unit, strftime('%s', time) * 1000 + CAST(substr(time, 21, 3) AS INTEGER) AS ms
  FROM msg WHERE site = '$1' AND kind = 'state';
WITH r AS (SELECT id, unit, time_ms, lead(time_ms) OVER (PARTITION BY unit ORDER BY id) AS next_ms
           FROM h.record)
SELECT count(*) FROM r
WHERE time_ms < ${2:-9223372036854775807} AND time_ms >= ${3:-0}
  AND NOT EXISTS (SELECT 1 FROM msg WHERE site = '$1' AND kind = 'history' AND msg.unit = r.unit AND n = r.id)
  AND NOT EXISTS (SELECT 1 FROM state s WHERE s.unit = r.unit AND s.ms >= r.time_ms
                  AND (r.next_ms IS NULL OR s.ms < r.next_ms));
SQL
}
all_covered() {  # all_covered [BEFORE_MS [SINCE_MS]]
  [ "$(uncovered north "$@")" = 0 ] && [ "$(uncovered south "$@")" = 0 ]
}

# seen TOPIC_PATTERN: the consumer got a message on a matching topic.
seen() { grep -q "\"topic\":\"$1\"" consumer.jsonl; }
every_unit_seen() {
  local site u
  for site in north south; do
    for u in ${units_of[$site]}; do seen "tavik/$site/$u/state" || return 1; done
  done
}
both_bridge_topics_seen() { seen tavik/north/bridge && seen tavik/south/bridge; }

start_central central || { check "the central broker starts" false; summary; exit; }
for site in north south; do
  start_site "$site" central || { check "$site's broker starts" false; summary; exit; }
done

# The consumer: a lasting session (a fixed id, -c), QoS 1; each start
# appends to consumer.jsonl.
start_consumer() {
  mosquitto_sub -h 127.0.0.1 -p "${port_of[central]}" -i tavik-consumer -c -q 1 -t 'tavik/#' -F '%j' \
    >>consumer.jsonl 2>>consumer.err &
  consumer_pid=$!
  pids+=("$consumer_pid")
}
# connections NAME: how many times the central broker took NAME's connection.
connections() { grep -c "as $1 " central/broker.log; }
both_bridges_back() { at_least 2 connections bridge-north && at_least 2 connections bridge-south; }

start_consumer
check "the consumer's lasting session is on the central broker" \
  poll 30 at_least 1 connections tavik-consumer

for site in north south; do
  start_site_run "$site" || check "$site: tavik-sim starts" false
done
check "the consumer sees both sites' bridge topics" \
  poll 30 both_bridge_topics_seen
check "the consumer sees every unit of both sites" poll 30 every_unit_seen

# The central broker away for 20 s, and the consumer with it: both sites
# poll, store and publish to their own brokers meanwhile. The consumer
# comes back only once both bridges are: what they hand over meanwhile
# waits in its session, which the central broker kept on disk.
kill "$consumer_pid"
wait "$consumer_pid" 2>/dev/null
stopped_ms=$(now_ms)
stop_named central
sleep 20
check "north stored records while the central broker was away" [ "$(records north "$stopped_ms")" -gt 10 ]
check "south stored records while the central broker was away" [ "$(records south "$stopped_ms")" -gt 10 ]
check "the central broker starts again on its port" run_named central
back_ms=$(now_ms)
check "both bridges connect again" \
  poll 30 both_bridges_back
start_consumer
check "what both sites stored until then reaches the consumer" poll 60 all_covered "$back_ms"

# North's own broker away: hubhost keeps north's records for its history
# topic until it is back.
site_stopped_ms=$(now_ms)
stop_named north
check "north stores records while its broker is away" \
  poll 30 at_least 30 records north "$site_stopped_ms"
check "north's broker starts again on its port" run_named north
site_back_ms=$(now_ms)
check "north's hubhost connects again" poll 60 at_least 2 grep -c "mqtt: connected" north.err
check "north's records of that time reach the consumer on the history topic" \
  poll 60 all_covered "$site_back_ms" "$back_ms"

# Both runs ended by a signal, as a service is; then everything stored
# reaches the consumer.
for site in north south; do
  kill -INT "${hub_pid[$site]}"
  wait "${hub_pid[$site]}"
done
check "every record of both sites reaches the consumer across the bridges" poll 60 all_covered
for site in north south; do
  echo "$site: $(records "$site") records stored, $(uncovered "$site") not at the consumer," \
    "$(grep -c "^\"$site\",\"[^\"]*\",\"history\"" consumed.csv) history messages"
  check "$site: no message dropped" bash -c "! grep -q dropped $site.err"
  check "$site: a clean run's end says offline on its bridge topic" \
    grep -q "\"topic\":\"tavik/$site/bridge\".*\"payload\":\"offline\"" consumer.jsonl
done

summary
