#!/usr/bin/env bash
# Measures hubhost's passes over a serial line at a real line's pace: a
# pseudo-terminal pair made by socat, served by tavik-sim --wire (each reply
# handed over once the request and the reply could have crossed the wire at
# the baud rate, plus the unit's turnaround of 2 ms). Each pass time is set
# beside the wire's limit computed from the poll plan's frames (wire_limit):
# at 9600 and 19200 baud, with hubhost's default pause and with a 30 ms
# pause, then one round of a site of four units at 9600 baud. Medians of
# passes 2 to PASSES (the first opens the line). A measurement, not a test.
#
# The processes of the line run at a real-time priority where the system
# allows it (chrt), so that other work on the machine does not stretch the
# passes with scheduling delays; the first line of the output says which.
# Usage: line-bench.sh BUILD_DIR [PASSES]
set -uo pipefail

build=$(cd "$1" && pwd)
passes=${2:-10}
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

priority=()
if chrt -f 20 true 2>/dev/null; then
  priority=(chrt -f 20)
  echo "line processes at real-time priority (chrt -f 20)"
else
  echo "line processes at normal priority (chrt not allowed): a busy machine stretches the passes"
fi

"${priority[@]}" socat pty,raw,echo=0,link=ttySim pty,raw,echo=0,link=ttyHost 2>socat.log &
pids+=($!)
for _ in $(seq 50); do [ -e ttyHost ] && break; sleep 0.1; done

# median: the median of the numbers on standard input, one a line.
median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# serve BAUD [SIM_OPTIONS...]: starts the paced unit(s); sets sim_pid.
serve() {
  local baud=$1
  shift
  "${priority[@]}" "$build/tavik-sim" --serial ttySim --baud "$baud" --wire "$@" 2>sim.log &
  sim_pid=$!
  pids+=($sim_pid)
  sleep 0.3
}

stop_serving() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
}

# pass_median BAUD [HUBHOST_OPTIONS...]: one unit, PASSES passes back to
# back; prints the median pass time in ms.
pass_median() {
  local baud=$1
  shift
  serve "$baud"
  "${priority[@]}" "$build/hubhost" --serial "$work/ttyHost" --baud "$baud" --interval 0 "$@" \
    "pass=$passes" > run.txt 2>&1
  stop_serving
  sed -n 's/^pass \([0-9]*\): completed, 31 requests, \([0-9.]*\) ms$/\1 \2/p' run.txt |
    awk '$1 > 1 { print $2 }' | median
}

limit() { "$build/wire_limit" "$1" | sed -n 's/.*limit_ms=\([0-9.]*\).*/\1/p'; }

echo
echo "one unit, 31 reads a pass; wire limit = the plan's frames at 10 bits a character,"
echo "61 silences of 3.5 characters and 31 turnarounds of 2 ms; median pass (x limit):"
for baud in 9600 19200; do echo "  $baud baud: $("$build/wire_limit" "$baud")"; done
printf '%-6s %-10s %-22s %-22s %s\n' baud "limit ms" "default pause" "30 ms pause" "goal"
for baud in 9600 19200; do
  wire=$(limit "$baud")
  default=$(pass_median "$baud")
  slow=$(pass_median "$baud" --pause 0.03)
  goal=$([ "$baud" = 9600 ] && echo 1.10 || echo 1.15)
  awk -v b="$baud" -v w="$wire" -v d="$default" -v s="$slow" -v g="$goal" 'BEGIN {
    printf "%-6s %-10.1f %-22s %-22s %s\n", b, w, sprintf("%.1f (%.3f)", d, d / w),
           sprintf("%.1f (%.3f)", s, s / w),
           sprintf("%s %s", d / w <= g ? "met:" : "MISSED:", "<= " g " x limit") }'
done

echo
echo "a site of four units at 9600 baud, default pause; median round (x 4 limits):"
cat > site.json <<JSON
{"line": {"serial": "$work/ttyHost", "baud": 9600},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2},
           {"name": "ac3", "unit": 3}, {"name": "ac4", "unit": 4}]}
JSON
serve 9600 --slaves 1-4
"${priority[@]}" "$build/hubhost" --site site.json --interval 0 "pass=$passes" > run.txt 2>&1
stop_serving
wire=$(limit 9600)
# A round's time: the four passes of the round, the first round left out.
round=$(sed -n 's/^ac[1-4]: pass \([0-9]*\): completed, 31 requests, \([0-9.]*\) ms$/\1 \2/p' run.txt |
  awk '$1 > 1 { sum[$1] += $2; n[$1]++ } END { for (r in sum) if (n[r] == 4) print sum[r] }' | median)
awk -v w="$wire" -v r="$round" 'BEGIN {
  printf "round of four passes: %.1f ms (%.3f x %.1f ms); each unit polled every %.1f s\n",
         r, r / (4 * w), 4 * w, r / 1000 }'
