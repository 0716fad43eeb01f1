#!/usr/bin/env bash
# hubhost's watch screen in a real terminal: a tmux server of its own runs
# hubhost in a pane, types keys into it (send-keys) and reads the screen
# (capture-pane). The site is four units on loopback TCP served by
# tavik-sim. Each wait polls the pane for the text it expects, up to a
# limit; nothing depends on how long a step takes.
# Usage: watch-screen.sh BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../support/checks.sh"

build=$(cd "$1" && pwd)
work=$(mktemp -d)
export LANG=C.UTF-8
socket="hubhost-watch-$$"
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
sim_pid=""

cleanup() {
  tmux_ kill-server 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

screen() { tmux_ capture-pane -p -t watch; }

# eventually CONDITION...: the condition holds on the screen, read into
# screen.txt, within 20 s; screen.txt is left for the checks that follow.
# Read again until then: a capture may come in the middle of a redraw.
eventually() {
  for _ in $(seq 200); do
    screen > screen.txt
    "$@" && return 0
    sleep 0.1
  done
  echo "--- screen, waiting for: $*" && cat screen.txt
  return 1
}
has_line() { grep -Eq -- "$1" screen.txt; }
shows() { eventually has_line "$1"; }

# block UNIT: the lines of UNIT's part of the unit list, header included.
block() {
  awk -v unit="$1" '/^[> ] ac[0-9]  unit /{inside = ($1 == unit || $2 == unit)} /^-- /{inside = 0} inside' screen.txt
}

# The members listed under the rule, down to the first empty line.
members() { awk '/^-- /{inside = 1; next} inside && /^$/{exit} inside' screen.txt; }

# ac2 has a standing fire alarm. ac4 answers its first two passes, then
# leaves its next three requests unanswered: it is lost, backed off, tried
# again and back.
echo '{"units": {"2": {"2100": 1}}}' > images.json
"$build/tavik-sim" --tcp 127.0.0.1:0 --slaves 1-6 --registers images.json \
  --silent 4:after=62:for=3 2>sim.log &
sim_pid=$!
for _ in $(seq 50); do grep -q "serving units" sim.log && break; sleep 0.1; done
port=$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)
cat > site.json <<JSON
{"line": {"tcp": "127.0.0.1:$port", "timeout": 0.3, "pause": 0.005},
 "backoff": {"initial": 1, "cap": 1},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2, "dataId": 2},
           {"name": "ac3", "unit": 3, "dataId": 3}, {"name": "ac4", "unit": 4, "dataId": 4}]}
JSON
# A set point written to ac2 before the screen opens; the pane stays open
# after hubhost ends, for its last lines to be read.
cat > run.sh <<SH
"$build/hubhost" --site site.json --interval 0.2 \
  'control=310:{"signal_id":"150800310010","SetValue":22.5}@ac2' watch
echo "hubhost exit status \$?"
cat
SH
tmux_ new-session -d -s watch -x 200 -y 50 "bash run.sh"

for n in 1 2 3 4; do
  check "the header of ac$n" shows "^[> ] ac$n  unit $n  online  last pass [0-9.]+ s ago  req [0-9]+ rep [0-9]+ timeouts"
done
alarm_under_ac2() { block ac2 | grep -q "^    ! 火灾告警"; }
check "ac2's standing alarm under its header" eventually alarm_under_ac2
set_point_on_ac2_alone() {
  block ac2 | grep -q "  设定温度 22.5  " && block ac1 | grep -q "  设定温度 25.0  "
}
check "ac2 shows the set point written before the screen opened" eventually set_point_on_ac2_alone
check "ac4 silent: backed off with the reason" \
  shows "^  ac4  unit 4  backed off: no reply \(timeout\)"
check "ac4 answering again: online" shows "^  ac4  unit 4  online  "
check "ac1 is opened first" bash -c 'grep -q "^-- ac1: every member" screen.txt'

tmux_ send-keys -t watch Tab
check "Tab opens ac2" shows "^-- ac2: every member  lines 1-"
ac2_selected() { grep -q "^> ac2  unit 2" screen.txt && grep -q "^  ac1  unit 1" screen.txt; }
check "ac2 is the selected unit" eventually ac2_selected
alarm_leads() { members | head -1 | grep -q "^! 火灾告警 "; }
check "the standing alarm leads ac2's members" eventually alarm_leads

tmux_ send-keys -t watch /
tmux_ send-keys -t watch -l 温度
tmux_ send-keys -t watch Enter
check "/ filters the members by label" shows '^-- ac2: every member, label contains "温度"'
only_temperatures() { [ "$(members | wc -l)" -gt 0 ] && ! members | grep -v "温度"; }
check "every member listed has 温度 in its label" eventually only_temperatures
humidity_out() { members | grep -q "回风温度" && ! members | grep -q "回风湿度"; }
check "回风湿度 is filtered out" eventually humidity_out

# Narrower, the same members take more lines.
wide_lines=$(members | wc -l)
tmux_ resize-window -t watch -x 100 -y 40
more_lines() { [ "$(members | wc -l)" -gt "$wide_lines" ]; }
check "a resize lays the members out again for the new width" eventually more_lines
check "the screen is redrawn whole" has_line '^hubhost watch  4 units  round [0-9]+'

tmux_ send-keys -t watch q
check "q ends hubhost with status 0" shows "^hubhost exit status 0"
check "the terminal is restored" test "$(tmux_ display -p -t watch '#{alternate_on}')" = 0
check "the line of the write before the screen is still there" \
  grep -q "^ac2: control 310: result 0" screen.txt
link_statistics() {
  grep -q "^--- 127.0.0.1:$port link statistics ---" screen.txt &&
    grep -q "^ac4: [0-9]* requests, [0-9]* replies, 3 timeouts" screen.txt
}
check "the link statistics follow" link_statistics
check "no plug-in line reached the terminal" \
  test "$(grep -c "InitSetting\|alarmSignalIdMap_" screen.txt)" = 0

# A short terminal: six units on a full line, the screen at 40x10 and at
# 80x24. The unit list folds and scrolls, so that the opened unit's header
# and some of its members always show. (The first session stays, and with
# it the tmux server.)
tmux_ rename-session -t watch first
cat > six.json <<JSON
{"line": {"tcp": "127.0.0.1:$port", "timeout": 0.3, "pause": 0.005},
 "units": [{"name": "ac1", "unit": 1}, {"name": "ac2", "unit": 2}, {"name": "ac3", "unit": 3},
           {"name": "ac4", "unit": 4}, {"name": "ac5", "unit": 5}, {"name": "ac6", "unit": 6}]}
JSON
# member_lines_at_least N: N member lines or more between the rule and the
# footer (the last line).
member_lines_at_least() {
  [ "$(sed '$d' screen.txt | awk '/^-- /{inside = 1; next} inside && NF' | wc -l)" -ge "$1" ]
}
for size in 40x10 80x24; do
  tmux_ new-session -d -s watch -x "${size%x*}" -y "${size#*x}" \
    "'$build/hubhost' --site six.json --interval 0.2 watch"
  check "$size: the first unit opened" shows "^-- ac1: every member"
  for n in 2 3 4 5 6; do
    tmux_ send-keys -t watch Tab
    opened() { has_line "^> ac$n  unit" && has_line "^-- ac$n: every member" && member_lines_at_least 2; }
    check "$size: Tab opens ac$n, its header and members show" eventually opened
  done
  if [ "$size" = 80x24 ]; then
    check "$size: the members keep a third of the screen" member_lines_at_least 6
  fi
  tmux_ send-keys -t watch q
  tmux_ rename-session -t watch "done-$size" 2>/dev/null
done

summary
