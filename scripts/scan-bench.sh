#!/usr/bin/env bash
# Measures hubhost's scan of every address (1-247) at one setting, 9600
# baud 8N1, over a pseudo-terminal pair made by socat and served by
# tavik-sim --wire (units 1 and 200, each reply handed over once the request
# and the reply could have crossed the wire, plus 2 ms of turnaround), beside
# its goal of 40 s. A measurement, not a test.
# Usage: scan-bench.sh BUILD_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

socat pty,raw,echo=0,link=ttySim pty,raw,echo=0,link=ttyHost 2>socat.log &
pids+=($!)
for _ in $(seq 50); do [ -e ttyHost ] && break; sleep 0.1; done
"$build/tavik-sim" --serial ttySim --baud 9600 --wire --slaves 1,200 2>sim.log &
pids+=($!)
for _ in $(seq 50); do grep -q "serving units" sim.log 2>/dev/null && break; sleep 0.1; done

start=$(date +%s%N)
"$build/hubhost" --serial "$work/ttyHost" --baud 9600 scan > scan.txt 2>&1
end=$(date +%s%N)
grep '^scan: ' scan.txt
awk -v ns=$((end - start)) 'BEGIN {
  s = ns / 1e9
  printf "scan of 247 addresses at 9600 8N1: %.1f s (goal 40 s: %s)\n", s, s <= 40 ? "met" : "missed"
}'
