#!/usr/bin/env bash
# hubhost's Prometheus metrics over a site of four units on loopback TCP
# served by tavik-sim, one of which stops answering after its first pass
# and one of which has its fire alarm standing: the endpoint read with curl
# and checked by promtool, a real Prometheus scraping it, answering queries
# and evaluating the shipped alert rules, pipelined requests, a port in use
# refused at start, and the server gone once a stop signal ends the run,
# even while a client trickles a request. Every wait polls for its
# condition with a generous bound.
# Usage: metrics.sh BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../support/checks.sh"

build=$(cd "$1" && pwd)
rules=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)/apps/hubhost/metrics/rules/tavik-alerts.yml
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$(dirname "${BASH_SOURCE[0]}")/../../../support/scratch.sh"

# until_true SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds.
until_true() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# sample NAME_AND_LABELS: the value of that sample in metrics.txt.
sample() { grep -F "$1 " metrics.txt | sed 's/.* //'; }
lacks() { ! grep -q "$1" "$2"; }  # lacks PATTERN FILE
scrape() { curl -sf "http://127.0.0.1:$mport/metrics" > metrics.txt; }
# ac4 lost, and two rounds of ac1 since.
ready() {
  scrape && [ "$(sample 'tavik_up{site="north",unit="ac4"}')" = 0 ] &&
    [ "$(sample 'tavik_passes_total{site="north",unit="ac1",outcome="completed"}')" -ge 3 ]
}

# Each unit its own return-air temperature (register 2152, tenths); ac2's
# fire alarm stands (register 2100, bit 0).
echo '{"units": {"1": {"2152": 211}, "2": {"2152": 222, "2100": 1}, "3": {"2152": 233},
       "4": {"2152": 244}}}' > images.json
"$sim" --tcp 127.0.0.1:0 --slaves 1-4 --registers images.json --silent 4:after=31 2>sim.log &
pids+=($!)
wait_for sim.log "serving units" || { check "tavik-sim starts" false; summary; exit 1; }
port=$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)

# The metrics' address from the site file, on a port the system picks.
cat > site.json <<JSON
{"name": "north", "metrics": "127.0.0.1:0",
 "line": {"tcp": "127.0.0.1:$port", "timeout": 0.3}, "backoff": {"initial": 60, "cap": 60},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2, "dataId": 2},
           {"name": "ac3", "unit": 3, "dataId": 3}, {"name": "ac4", "unit": 4, "dataId": 4}]}
JSON
"$hubhost" --site site.json --pause 0.005 --interval 0.2 pass=1000000 >hubhost.out 2>hubhost.err &
hubhost_pid=$!
pids+=($hubhost_pid)
wait_for hubhost.err "metrics on http://127.0.0.1:[0-9]*/metrics"
mport=$(sed -n 's|.*metrics on http://127.0.0.1:\([0-9]*\)/metrics.*|\1|p' hubhost.err)
check "hubhost tells where its metrics are" [ -n "$mport" ]

check "the metrics show ac4 lost and the others polled" until_true 30 ready
check "promtool accepts the exposition" promtool check metrics < metrics.txt
check "without --history nothing watches the clock: no clock samples" lacks tavik_clock metrics.txt
for u in ac1 ac2 ac3; do
  check "$u is up" [ "$(sample "tavik_up{site=\"north\",unit=\"$u\"}")" = 1 ]
done
check "ac2's return-air temperature is its own" \
  [ "$(sample 'tavik_temperature_celsius{site="north",unit="ac2",label="回风温度"}')" = 22.2 ]
check "its return-air humidity a ratio" \
  [ "$(sample 'tavik_relative_humidity_ratio{site="north",unit="ac2",label="回风湿度"}')" = 0.45 ]
check "its suction pressure in pascals" \
  [ "$(sample 'tavik_pressure_pascals{site="north",unit="ac2",label="吸气压力"}')" = 850000 ]
check "its energy a counter, in joules" \
  bash -c 'grep -q "^# TYPE tavik_energy_joules_total counter$" metrics.txt &&
    grep -q "^tavik_energy_joules_total{site=\"north\",unit=\"ac2\",label=\"总耗电量\"} [0-9]" metrics.txt'
check "every number of the snapshot has a family of its quantity" lacks '^tavik_unclassified_value{' metrics.txt
check "ac2's fire alarm stands" [ "$(sample 'tavik_alarm{site="north",unit="ac2",alarm="火灾告警"}')" = 1 ]
check "ac1's does not" [ "$(sample 'tavik_alarm{site="north",unit="ac1",alarm="火灾告警"}')" = 0 ]
check "each alarm a series" \
  [ "$(grep -c '^tavik_alarm{site="north",unit="ac1",' metrics.txt)" -gt 40 ]
check "a lost unit shows no numbers" lacks 'unit="ac4",label=' metrics.txt
check "nor alarms" lacks 'tavik_alarm{site="north",unit="ac4"' metrics.txt
check "ac4 timed out twice (a request and its retry)" \
  [ "$(sample 'tavik_timeouts_total{site="north",unit="ac4"}')" = 2 ]
check "ac4 waits out its backoff" \
  awk -F' ' '/^tavik_backoff_seconds\{site="north",unit="ac4"\}/ {exit !($2 > 30 && $2 <= 60)}' metrics.txt
# A time stamp of the pass (hubhost's clock is this machine's), not an age.
check "ac1's last completed pass is a time stamp of the last minute" \
  awk -v now="$(date +%s)" '/^tavik_last_completed_pass_timestamp_seconds\{site="north",unit="ac1"\}/ {
    found = 1; ok = ($2 > now - 60 && $2 <= now + 1) } END {exit !(found && ok)}' metrics.txt

headers=$(curl -s -D - -o /dev/null "http://127.0.0.1:$mport/metrics")
check "served as the text format 0.0.4" grep -qi '^content-type: text/plain; version=0.0.4' <<<"$headers"
check "another path is not found" \
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$mport/")" = 404 ]
check "a POST is not served" \
  [ "$(curl -s -X POST -d x -o /dev/null -w '%{http_code}' "http://127.0.0.1:$mport/metrics")" = 404 ]
# Two requests sent at once (one write) on one connection: both answered,
# in turn.
printf 'GET /metrics HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n' \
  >two-requests.txt
pipelined() {
  exec 3<>"/dev/tcp/127.0.0.1/$mport" || return 1
  cat two-requests.txt >&3
  timeout 10 cat <&3 >pipelined.txt
  exec 3<&-
  [ "$(grep -ao '^HTTP/1.1 [0-9]*' pipelined.txt | tr '\n' ' ')" = "HTTP/1.1 200 HTTP/1.1 404 " ]
}
check "two pipelined requests get their two responses" pipelined

# --- a Prometheus server of the test's own, scraping every second.
cat > prometheus.yml <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: hubhost
    static_configs:
      - targets: ["127.0.0.1:$mport"]
YAML
prometheus --config.file=prometheus.yml --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:0 >prometheus.log 2>&1 &
prometheus_pid=$!
pids+=($prometheus_pid)
until_true 30 grep -q 'msg="Listening on"' prometheus.log
pport=$(sed -n 's/.*msg="Listening on" address=127.0.0.1:\([0-9]*\).*/\1/p' prometheus.log | head -1)
check "Prometheus starts" [ -n "$pport" ]
# query PROMQL: the value of the query's first result, as Prometheus answers.
query() {
  curl -sf -G "http://127.0.0.1:$pport/api/v1/query" --data-urlencode "query=$1" |
    jq -r '.data.result[0].value[1] // empty'
}
answers() { [ "$(query "$1")" = "$2" ]; }
check "Prometheus has ac1 up" until_true 60 answers 'tavik_up{site="north",unit="ac1"}' 1
check "Prometheus has ac4 down" answers 'tavik_up{site="north",unit="ac4"}' 0
check "Prometheus has ac3's return-air temperature" \
  answers 'tavik_temperature_celsius{site="north",unit="ac3",label="回风温度"}' 23.3
check "Prometheus averages the units' return-air temperatures" \
  answers 'avg(tavik_temperature_celsius{site="north",label="回风温度"})' 22.2
check "Prometheus has ac2's fire alarm" answers 'tavik_alarm{unit="ac2",alarm="火灾告警"}' 1
# The shipped rules, evaluated on what Prometheus scraped: every rule
# healthy, and the alarm's alert on its way (pending its minute) with the
# alarm's label, the lost unit's too.
rules_ok() {
  curl -sf "http://127.0.0.1:$pport/api/v1/rules" >rules.json &&
    [ "$(jq '[.data.groups[].rules[]] | length' rules.json)" = 4 ] &&
    [ "$(jq '[.data.groups[].rules[] | select(.health != "ok")] | length' rules.json)" = 0 ] &&
    [ "$(jq '[.data.groups[].rules[] | select(.lastEvaluation | startswith("0001"))] | length' rules.json)" = 0 ]
}
check "Prometheus evaluates the shipped rules without errors" until_true 30 rules_ok
pending() {
  curl -sf "http://127.0.0.1:$pport/api/v1/alerts" |
    jq -e --arg name "$1" --arg key "$2" --arg value "$3" \
      '[.data.alerts[] | select(.labels.alertname == $name and .labels[$key] == $value)] | length == 1' \
      >/dev/null
}
check "an alert for ac2's fire alarm, by its label" \
  until_true 30 pending TavikAlarmStanding alarm 火灾告警
check "and for the lost ac4" until_true 30 pending TavikUnitLost unit ac4
check "Prometheus scraped hubhost without errors" answers 'up{job="hubhost"}' 1

# --- the command line's address wins over the site file's; one in use is a usage error.
"$hubhost" --site site.json --metrics "127.0.0.1:$pport" pass >busy.out 2>busy.err
status=$?
check "a metrics port in use exits with status 2" [ "$status" -eq 2 ]
check "and says which address" grep -q "metrics 127.0.0.1:$pport: cannot listen there" busy.err
check "before any pass" lacks 'pass 1' busy.out
"$hubhost" --site site.json --metrics "127.0.0.1:$mport" pass >twice.out 2>twice.err
status=$?
check "a second hubhost cannot share the first's metrics port" [ "$status" -eq 2 ]

# --- a stop signal ends the run, and the server with it, even while a
# client trickles a request that it never ends.
exec 4<>"/dev/tcp/127.0.0.1/$mport"
printf 'GET /metrics HTTP/1.1\r\n' >&4
(while printf X >&4 2>/dev/null; do sleep 0.2; done) &
pids+=($!)
kill -TERM "$hubhost_pid"
gone() { ! kill -0 "$hubhost_pid" 2>/dev/null; }
check "hubhost ends on SIGTERM while serving" until_true 10 gone
wait "$hubhost_pid"
check "with the signal's status" [ $? -eq 143 ]
refused() { ! curl -s -o /dev/null "http://127.0.0.1:$mport/metrics"; }
check "and its metrics are no longer served" refused

kill "$prometheus_pid"
wait "$prometheus_pid" 2>/dev/null

# --- how far the clock can be trusted, with --history, its clock moved
# through HUBHOST_CLOCK_FILE (never the machine's): OFFSET_MS SYNCHRONISED.
set_clock() { echo "$1 $2" > clock.new && mv clock.new clock.txt; }
set_clock 0 0
HUBHOST_CLOCK_FILE=clock.txt "$hubhost" --site site.json --history clock.db --interval 0.2 \
  pass=1000000 >clock.out 2>clock.err &
hubhost_pid=$!
pids+=($hubhost_pid)
wait_for clock.err "metrics on http://127.0.0.1:[0-9]*/metrics"
mport=$(sed -n 's|.*metrics on http://127.0.0.1:\([0-9]*\)/metrics.*|\1|p' clock.err)
# clock_shows TRUSTED UNSYNCHRONISED BEFORE_BUILD: the samples scraped.
clock_shows() {
  scrape && [ "$(sample 'tavik_clock_trusted{site="north"}')" = "$1" ] &&
    [ "$(sample 'tavik_clock_mark{site="north",mark="unsynchronised"}')" = "$2" ] &&
    [ "$(sample 'tavik_clock_mark{site="north",mark="before-build"}')" = "$3" ]
}
check "a clock the kernel calls unsynchronised is not trusted, and says why" until_true 20 clock_shows 0 1 0
set_clock 0 1
check "synchronised: trusted" until_true 20 clock_shows 1 0 0
set_clock -630720000000 1
check "twenty years back, before this hubhost was built: not trusted" until_true 20 clock_shows 0 0 1
check "the exposition with the clock is valid" promtool check metrics < metrics.txt
kill -TERM "$hubhost_pid"
wait "$hubhost_pid"
summary metrics
