#!/usr/bin/env bash
# Measures what a silent unit on one line costs another line of the same
# site: two serial lines (pseudo-terminal pairs made by socat, each served
# by tavik-sim at a real 9600-baud line's pace, --wire), two units on each.
# The passes per minute of line a's units with line a alone in the site,
# then with line b beside it, b2 silent and backoff off (tried at every
# turn, a timeout each). Goal: line a keeps at least 0.9 of its rate alone.
# At hubhost's default timeout (1 s), pause and retries, passes back to
# back (--interval 0). A measurement, not a test.
# Usage: lines-bench.sh BUILD_DIR [SECONDS]
set -uo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-30}
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)
source "$support/scratch.sh"
source "$support/pty.sh"

start_pty_pair simA hostA && start_pty_pair simB hostB || { echo "no pty pairs"; exit 1; }
"$build/tavik-sim" --serial simA --wire --slaves 1-2 2>simA.log &
pids+=($!)
"$build/tavik-sim" --serial simB --wire --slaves 1-2 --silent 2:after=0 2>simB.log &
pids+=($!)
sleep 0.5

line_a='{"name": "a", "serial": "hostA", "units": [{"name": "a1", "unit": 1}, {"name": "a2", "unit": 2}]}'
line_b='{"name": "b", "serial": "hostB", "units": [{"name": "b1", "unit": 1}, {"name": "b2", "unit": 2}]}'
echo "{\"backoff\": false, \"lines\": [$line_a]}" > alone.json
echo "{\"backoff\": false, \"lines\": [$line_a, $line_b]}" > beside.json

# measure SITE_FILE: line a's completed passes per minute for each unit.
measure() {
  local start end passes
  start=$(date +%s.%N)
  timeout -s INT "$seconds" "$build/hubhost" --site "$1" --interval 0 pass=0 > run.txt 2>&1
  end=$(date +%s.%N)
  passes=$(grep -c '^a[12]: pass [0-9]*: completed' run.txt)
  awk -v p="$passes" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", p / 2 / (e - s) * 60 }'
}

echo "two lines on pty pairs paced at 9600 baud, two units each, backoff off, timeout 1 s:"
alone=$(measure alone.json)
echo "  line a alone:                         $alone passes per minute for each of a1, a2"
beside=$(measure beside.json)
b2=$(grep -c '^b2: pass [0-9]*: failed' run.txt)
b1=$(grep -c '^b1: pass [0-9]*: completed' run.txt)
echo "  line a beside line b, b2 silent:      $beside"
echo "    (b2 failed $b2 passes, b1 completed $b1 in ${seconds} s)"
awk -v a="$alone" -v b="$beside" 'BEGIN {
  r = b / a
  printf "line a beside a line with a silent unit: %.2f of its rate alone (goal at least 0.90: %s)\n",
         r, (r >= 0.9 ? "met" : "missed") }'
