#!/usr/bin/env bash
# hubhost polling a site of four units on one line served by tavik-sim: over
# a pseudo-terminal pair made by socat, and over loopback TCP. Counts
# requests and passes; nothing here depends on how long a step takes, only
# on the run being far shorter than the backoff it checks.
# Usage: site-transports.sh BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

build=$(cd "$1" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

without_time() { sed 's/"\\u66f4\\u65b0\\u65f6\\u95f4":"[^"]*"//'; }

# site LINE_JSON BACKOFF_JSON: a site file of four units at addresses 1-4.
site() {
  cat > site.json <<JSON
{"line": $1, "backoff": $2,
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2, "dataId": 2},
           {"name": "ac3", "unit": 3, "dataId": 3}, {"name": "ac4", "unit": 4, "dataId": 4}]}
JSON
}

# The snapshot each unit printed, into ac1.snap ... ac4.snap.
split_snapshots() {
  rm -f ac?.snap
  awk '/^=== /{unit=$2} /^\{"AlertArray"/{print > (unit ".snap")}' "$1"
  for u in ac1 ac2 ac3 ac4; do [ -f $u.snap ] && without_time < $u.snap > $u.tmp && mv $u.tmp $u.snap; done
}

# requests_to UNIT OUTPUT: the requests the link statistics count for UNIT.
requests_to() { sed -n "s/^$1: \([0-9]*\) requests.*/\1/p" <<<"$2"; }
completed() { grep -c "^$1: pass [0-9]*: completed" <<<"$2"; }

# Each unit its own image: the return-air temperature tells them apart.
echo '{"units": {"1": {"2152": 211}, "2": {"2152": 222}, "3": {"2152": 233}, "4": {"2152": 244}}}' > images.json
for n in 1 2 3 4; do
  echo "{\"2152\": 2$n$n}" > image$n.json
  "$hubhost" --registers image$n.json pass snapshot | grep '^{"AlertArray"' | without_time > own$n.snap
done

# Neither snapshot file shows the new set point.
without_new_set_point() { ! grep -q '"\\u8bbe\\u5b9a\\u6e29\\u5ea6":22.5' "$@"; }
answered_on_ac3() { grep -q '^ac3: control 310: result 0' <<<"$1" && grep -q '^ac3:   write answered' <<<"$1"; }

# run_site NAME: the checks on one kind of line. start_sim ARGS starts
# tavik-sim on it, line_json gives the site file's line, stop_sim ends it.
run_site() {
  local name=$1
  start_sim --slaves 1-4 --registers images.json || { check "$name: tavik-sim starts" false; return; }
  site "$(line_json)" '{"initial": 60, "cap": 60}'
  "$hubhost" --site site.json --pause 0.005 pass snapshot > out.txt
  split_snapshots out.txt
  for n in 1 2 3 4; do
    check "$name: ac$n's snapshot is its own unit's image" cmp -s own$n.snap ac$n.snap
  done

  out=$("$hubhost" --site site.json --pause 0.005 \
    'control=310:{"signal_id":"150800310010","SetValue":22.5}@ac3' pass snapshot)
  check "$name: a write to ac3 is answered" answered_on_ac3 "$out"
  check "$name: one write command, for ac3 alone" [ "$(grep -c 'control 310' <<<"$out")" -eq 1 ]
  echo "$out" > out.txt
  split_snapshots out.txt
  check "$name: the write landed on ac3" grep -q '"\\u8bbe\\u5b9a\\u6e29\\u5ea6":22.5' ac3.snap
  check "$name: and on no other unit" without_new_set_point ac1.snap ac2.snap ac4.snap
  stop_sim

  # ac4 answers its first pass, then never again. Backed off for 60 s, it
  # is not tried again in this run, while the others complete every round.
  start_sim --slaves 1-4 --silent 4:after=31
  site "$(line_json)" '{"initial": 60, "cap": 60}'
  out=$("$hubhost" --site site.json --timeout 0.3 --pause 0.005 --interval 0 pass=5)
  for u in ac1 ac2 ac3; do
    check "$name: silent ac4: $u completes its five passes" [ "$(completed $u "$out")" -eq 5 ]
    check "$name: silent ac4: $u gets 155 requests" [ "$(requests_to $u "$out")" = 155 ]
  done
  check "$name: ac4 is lost with its reason" grep -q '^ac4: unit lost: no reply (timeout)' <<<"$out"
  check "$name: ac4 is tried once after its pass (a request and its retry), not every round" \
    [ "$(requests_to ac4 "$out")" = 33 ]
  stop_sim

  # ac4 ignores one request and its retry. Backed off for one second (cap
  # two), it is tried again, answers, and is back; it misses no more than
  # the rounds of its backoff.
  start_sim --slaves 1-4 --silent 4:after=31:for=2
  site "$(line_json)" '{"initial": 1, "cap": 2}'
  out=$("$hubhost" --site site.json --timeout 0.3 --pause 0.005 --interval 0.2 pass=8)
  check "$name: ac4 is back once it answers again" grep -q '^ac4: unit back' <<<"$out"
  check "$name: ac4 timed out twice (a request and its retry)" \
    grep -q '^ac4: [0-9]* requests, [0-9]* replies, 2 timeouts' <<<"$out"
  check "$name: the others complete every round" \
    [ "$(completed ac1 "$out")$(completed ac2 "$out")$(completed ac3 "$out")" = 888 ]
  check "$name: after it is back ac4 completes every round" \
    [ "$(sed -n '/^ac4: unit back/,$p' <<<"$out" | grep -c '^ac4: pass [0-9]*: failed')" -eq 0 ]
  stop_sim
}

# --- loopback TCP
start_sim() {
  "$sim" --tcp 127.0.0.1:0 "$@" 2>sim.log &
  sim_pid=$!
  pids+=($sim_pid)
  wait_for sim.log "serving units" || return 1
  port=$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)
}
stop_sim() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null; }
line_json() { echo "{\"tcp\": \"127.0.0.1:$port\"}"; }
run_site tcp

# --- RTU over a pseudo-terminal pair
socat pty,raw,echo=0,link=ttySim pty,raw,echo=0,link=ttyHost 2>socat.log &
pids+=($!)
for _ in $(seq 50); do [ -e ttySim ] && [ -e ttyHost ] && break; sleep 0.1; done
if [ -e ttyHost ]; then
  start_sim() {
    "$sim" --serial ttySim "$@" 2>sim.log &
    sim_pid=$!
    pids+=($sim_pid)
    wait_for sim.log "serving units"
  }
  line_json() { echo "{\"serial\": \"$work/ttyHost\"}"; }
  run_site rtu
else
  check "rtu: socat makes a pseudo-terminal pair" false
fi

summary
