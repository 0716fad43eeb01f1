#!/usr/bin/env bash
# Measures what the MQTT export costs, against a mosquitto broker on
# loopback (tests/support/broker.sh), on hubhost's simulated unit (in the
# process): the messages a steady unit sends per minute at one pass a
# second and the default heartbeat (60 s); the time from a completed pass
# to its state at a subscriber (the state's "time" against the receive
# time, a state after every pass); the catch-up of records stored while
# the broker was away (records per second on the history topic, at one
# pass a second); the CPU time a pass takes without and with the export,
# and with the history without and with the export, passes back to back,
# beside its goal (the export adds at most 0.1 ms to a pass). A
# measurement, not a test.
# Usage: export-bench.sh BUILD_DIR [STEADY_SECONDS LATENCY_PASSES BACKLOG CPU_PASSES]
set -uo pipefail

build=$(cd "$1" && pwd)
steady_seconds=${2:-125}
latency_passes=${3:-300}
backlog=${4:-3000}
cpu_passes=${5:-2000}
hubhost="$build/hubhost"
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)
source "$support/scratch.sh"
source "$support/broker.sh"

start_broker || { echo "mosquitto does not start" >&2; exit 1; }
url=$(broker_url)
hub() { "$hubhost" --plugin-log /dev/null "$@" >/dev/null 2>>hubhost.err; }
# subscribe FILE TOPIC: a subscriber in the background, each message a line
# of its receive time (Unix seconds) and payload; sub_pid.
subscribe() {
  # shellcheck disable=SC2046
  mosquitto_sub $(sub_args) -q 1 -t "$2" -F '%U %p' >"$1" &
  sub_pid=$!
  pids+=("$sub_pid")
  sleep 0.3
}
unsubscribe() { kill "$sub_pid"; wait "$sub_pid" 2>/dev/null; }

# --- (a) a steady unit: everything the unit's topics carry.
subscribe steady.txt 'tavik/unit/unit/#'
start=$(date +%s.%N)
timeout -s INT "$steady_seconds" "$hubhost" --plugin-log /dev/null --mqtt "$url" pass=0 >steady.out 2>>hubhost.err
end=$(date +%s.%N)
unsubscribe
steady_passes=$(grep -c '^pass [0-9]*: completed' steady.out)
steady_states=$(grep -c '"seq"' steady.txt)
# Past the first 5 s (the connect's messages), per minute and per pass.
steady=$(awk -v p="$steady_passes" -v s="$start" -v e="$end" '$1 >= s + 5 { m++ }
  END { printf "%.1f messages per minute, %.3f per pass (%d passes, %d messages, %d past the connect)",
        m / (e - s - 5) * 60, m / p, p, NR, m }' steady.txt)

# --- (b) from a completed pass to the subscriber.
subscribe latency.txt 'tavik/unit/unit/state'
hub --mqtt "$url" --mqtt-heartbeat 0.001 --interval 0.1 "pass=$latency_passes"
sleep 0.5
unsubscribe
# The state's time (UTC, milliseconds) to Unix milliseconds, against the
# receive time; the first (the retained one of the run before) left out.
latency=$(tail -n +2 latency.txt | while read -r received payload; do
  sent=$(jq -r '.time' <<<"$payload")
  echo "$received $(date -u -d "$sent" +%s.%3N)"
done | awk '{ printf "%.3f\n", ($1 - $2) * 1000 }' | sort -n |
  awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1;
         printf "median %.1f ms, 99th percentile %.1f ms (%d states)", v[int((NR + 1) / 2)], v[i], NR }')

# --- (c) the catch-up: BACKLOG records stored with the broker away, then
# sent once it is back, at one pass a second.
stop_broker
hub --history catchup.db --mqtt "$url" --interval 0 "pass=$backlog"
restart_broker || { echo "mosquitto does not start again" >&2; exit 1; }
subscribe catchup.txt 'tavik/unit/unit/history'
"$hubhost" --plugin-log /dev/null --history catchup.db --mqtt "$url" pass=0 >/dev/null 2>>hubhost.err &
catchup_pid=$!
pids+=("$catchup_pid")
for _ in $(seq 1500); do
  [ "$(wc -l < catchup.txt)" -ge "$backlog" ] && break
  sleep 0.2
done
kill -INT "$catchup_pid"
wait "$catchup_pid" 2>/dev/null
unsubscribe
catchup=$(awk -v want="$backlog" 'NR == 1 { first = $1 } { last = $1 }
  END { if (NR < want) printf "only %d of %d records came", NR, want;
        else printf "%.0f records per second (%d records in %.1f s)", (NR - 1) / (last - first), NR, last - first }' catchup.txt)

# --- (d) the CPU time of a pass: user + system, passes back to back; the
# difference of runs of N and 2N passes, so that the start and the end
# (loading, connecting, the goodbye) are left out.
seconds_of() {  # seconds_of PASSES [OPTIONS...]: user + system of one run
  local passes=$1 t
  shift
  t=$( { TIMEFORMAT='%U %S'; time hub --interval 0 "pass=$passes" "$@"; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); print a[1] + a[2] }'
}
cpu() {
  local one two
  one=$(seconds_of "$cpu_passes" "$@")
  two=$(seconds_of $((2 * cpu_passes)) "$@")
  awk -v a="$one" -v b="$two" -v n="$cpu_passes" 'BEGIN { printf "%.0f", (b - a) / n * 1e6 }'
}
without=$(cpu)
with=$(cpu --mqtt "$url")
every=$(cpu --mqtt "$url" --mqtt-heartbeat 0.001)
rm -f cpu.db
stored=$(cpu --history cpu.db)
rm -f cpu.db
stored_with=$(cpu --history cpu.db --mqtt "$url")
added=$((stored_with - stored))
# The goal: the export adds at most 0.1 ms of CPU to a pass.
goal=100
verdict="within the goal of $goal µs"
[ "$added" -le "$goal" ] || verdict="OVER the goal of $goal µs"

echo "MQTT export on the simulated unit, broker on loopback:"
echo "  steady unit, one pass a second, heartbeat 60 s: $steady"
echo "    ($steady_states of them states)"
echo "  completed pass to subscriber, a state every pass: $latency"
echo "  catch-up after an outage, one pass a second:     $catchup"
echo "  CPU per pass (user + system, passes back to back, runs of $cpu_passes and $((2 * cpu_passes)) passes):"
echo "    without --mqtt:                  $without µs"
echo "    with --mqtt (on change):         $with µs"
echo "    with --mqtt, a state every pass: $every µs"
echo "    with --history:                  $stored µs"
echo "    with --history and --mqtt:       $stored_with µs"
echo "    what the export adds to a pass:  $added µs ($verdict)"
