#!/usr/bin/env bash
# Measures what a silent unit costs the others on a site of four units on
# one serial line (a pseudo-terminal pair made by socat, served by tavik-sim
# at a real 9600-baud line's pace, --wire): the passes per minute of the
# three healthy units with all four answering, with the fourth silent, with
# it silent and backoff off, and with it dropping 5 % of its replies at
# random (and the share of its passes that complete then). At hubhost's
# default timeout (1 s), pause (the line's silence), retries (1) and backoff
# cap (60 s), passes back to back (--interval 0). A measurement, not a test.
# Usage: site-bench.sh BUILD_DIR [SECONDS_ANSWERING SECONDS_SILENT]
set -uo pipefail

build=$(cd "$1" && pwd)
answering_seconds=${2:-30}
# Long enough for the backoff to reach its cap (after 63 s) and then be
# tried at the cap twice. The unit that drops replies runs as long, for a
# share of its passes worth quoting.
silent_seconds=${3:-150}
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

socat pty,raw,echo=0,link=ttySim pty,raw,echo=0,link=ttyHost 2>socat.log &
pids+=($!)
for _ in $(seq 50); do [ -e ttyHost ] && break; sleep 0.1; done
cat > site.json <<JSON
{"line": {"serial": "$work/ttyHost"},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2},
           {"name": "ac3", "unit": 3}, {"name": "ac4", "unit": 4}]}
JSON

# measure SECONDS [HUBHOST_OPTIONS...] -- [SIM_OPTIONS...]: prints the
# healthy units' (ac1-ac3) completed passes per minute each.
measure() {
  local seconds=$1
  shift
  local host=() sim=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do host+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  sim=("$@")
  "$build/tavik-sim" --serial ttySim --wire --slaves 1-4 "${sim[@]}" 2>sim.log &
  local sim_pid=$!
  pids+=($sim_pid)
  sleep 0.5
  local start end
  start=$(date +%s.%N)
  timeout -s INT "$seconds" "$build/hubhost" --site site.json --interval 0 "${host[@]}" pass=0 > run.txt 2>&1
  end=$(date +%s.%N)
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  local passes
  passes=$(grep -c '^ac[123]: pass [0-9]*: completed' run.txt)
  awk -v p="$passes" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", p / 3 / (e - s) * 60 }'
}

echo "site of four units on a pty pair paced at 9600 baud, timeout 1 s, default pause, cap 60 s:"
all=$(measure "$answering_seconds")
echo "  all four answering:          $all passes per minute for each of ac1-ac3"
silent=$(measure "$silent_seconds" -- --silent 4:after=0)
echo "  ac4 silent, with backoff:    $silent"
tries=$(grep -c '^ac4: pass [0-9]*: ' run.txt)
echo "    (ac4 tried $tries times in ${silent_seconds} s)"
off=$(measure "$answering_seconds" --no-backoff -- --silent 4:after=0)
echo "  ac4 silent, backoff off:     $off"
flaky=$(measure "$silent_seconds" -- --drop-rate 4:0.05)
echo "  ac4 drops 5 % of replies:    $flaky"
ac4_done=$(grep -c '^ac4: pass [0-9]*: completed' run.txt)
ac4_all=$(grep -c '^ac4: pass [0-9]*: ' run.txt)
ac4_lost=$(grep -c '^ac4: unit lost' run.txt)
echo "    (ac4 completed $ac4_done of $ac4_all passes, reported lost $ac4_lost times)"
awk -v a="$all" -v s="$silent" -v o="$off" -v f="$flaky" 'BEGIN {
  printf "healthy-unit rate with one unit silent: %.2f of the rate with all answering (backoff off: %.2f)\n", s / a, o / a
  printf "healthy-unit rate with one unit dropping 5 %% of replies: %.2f\n", f / a }'
