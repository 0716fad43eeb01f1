#!/usr/bin/env bash
# The step `check` on good and bad site files, settings files, dictionaries,
# devices and capability options: status 0 with its line, or 2 with the
# reason word for word. A serial line that a running hubhost polls is
# checked without being opened: the polling goes on undisturbed.
# Usage: check.sh BUILD_DIR EXAMPLES_DIR MODBUS_PEER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/pty.sh"

build=$(cd "$1" && pwd)
examples=$(cd "$2" && pwd)
peer=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
hubhost="$build/hubhost"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/scratch.sh"

mkdir -p dict/ini noalarm/ini
cp "$examples/ini/tavik.ini" dict/ini/
sed '/^\[ALARM\]/,$d' "$examples/ini/tavik.ini" > noalarm/ini/tavik.ini
echo '{}' > settings.json
echo '{"mode": ' > broken.json
touch plain-file
start_pty_pair || { echo "no pty pair"; exit 1; }

cat > one.json <<'JSON'
{"dictionary": "dict", "units": [{"name": "a1", "settings": "settings.json"}, {"name": "a2"},
                                 {"name": "a3", "settings": "missing.json"}]}
JSON
cat > broken-settings.json <<'JSON'
{"dictionary": "dict", "units": [{"name": "a1", "settings": "broken.json"}]}
JSON
# lines.json DEVICE: three lines, the second on DEVICE, the third over TCP.
lines() {
  cat > lines.json <<JSON
{"name": "site", "dictionary": "dict",
 "lines": [{"name": "sim", "units": [{"name": "s1"}]},
           {"name": "rtu", "serial": "$1", "units": [{"name": "r1", "unit": 1}, {"name": "r2", "unit": 2}]},
           {"name": "gw", "tcp": "127.0.0.1:1502", "units": [{"name": "g1", "unit": 1}]}]}
JSON
}
cat > twice.json <<'JSON'
{"dictionary": "dict", "lines": [{"name": "a", "units": [{"name": "u1"}]},
                                 {"name": "b", "units": [{"name": "u1", "settings": "settings.json"}]}]}
JSON
cat > deep.json <<'JSON'
{"dictionary": "dict", "lines": [{"name": "a", "units": [{"name": "u1"}]},
                                 {"name": "b", "units": [{"name": "u2", "settings": "gone/missing.json"}]}]}
JSON
# One device under two names: the pty's link and a link to that link.
ln -sf ttyHost host-alias
cat > same-device.json <<'JSON'
{"dictionary": "dict", "lines": [{"name": "a", "serial": "ttyHost", "units": [{"name": "u1"}]},
                                 {"name": "b", "serial": "./host-alias", "units": [{"name": "u2"}]}]}
JSON
cat > good.json <<'JSON'
{"dictionary": "dict", "units": [{"name": "a1", "settings": "settings.json"}]}
JSON
cat > long-pause.json <<'JSON'
{"dictionary": "dict", "lines": [{"name": "a", "pause": 1e300, "units": [{"name": "u1"}]}]}
JSON
sed 's/"dict"/"noalarm"/' good.json > noalarm.json
sed 's/"dict"/"."/' good.json > nodict.json

# expect NAME STATUS OUTPUT ARGS...: `hubhost ARGS... check` exits with
# STATUS and prints OUTPUT (standard output and error together) alone.
expect() {
  local name=$1 status=$2 output=$3
  shift 3
  local got rc
  got=$(timeout 20 "$hubhost" "$@" check 2>&1)
  rc=$?
  check "$name: status $status (got $rc)" [ "$rc" -eq "$status" ]
  check "$name: says \"$output\"" [ "$got" = "$output" ]
  [ "$got" = "$output" ] || echo "  got: $got"
}

lines ttyHost
expect "a good site of one line" 0 "good.json: ok: 1 line, 1 unit" --site good.json
expect "three lines, serial and TCP" 0 "lines.json: ok: 3 lines, 4 units" --site lines.json
expect "the single unit's options" 0 "hubhost: ok: 1 line, 1 unit" --dictionary dict --settings settings.json
expect "a settings file missing" 2 \
  "hubhost: one.json: units[2].settings: missing.json (relative to the site file's folder): no such file" \
  --site one.json
expect "a settings file of a second line missing" 2 \
  "hubhost: deep.json: lines[1].units[0].settings: gone/missing.json (relative to the site file's folder): no such file" \
  --site deep.json
expect "a settings file that is no JSON" 2 \
  "hubhost: broken-settings.json: units[0].settings: broken.json (relative to the site file's folder): invalid JSON: * Line 2, Column 1 Syntax error: value, object or array expected." \
  --site broken-settings.json
expect "a unit's name on two lines" 2 'hubhost: twice.json: lines[1].units[0].name: "u1" twice' --site twice.json
expect "two lines on one device under two names" 2 \
  'hubhost: same-device.json: lines[1]: "./host-alias" is another line'"'"'s too' --site same-device.json
cat > broadcast.json <<'JSON'
{"dictionary": "dict", "lines": [{"name": "a", "units": [{"name": "u1"}]},
                                 {"name": "b", "serial": "ttyHost", "units": [{"name": "u2", "unit": 0}]}]}
JSON
cat > same-address.json <<'JSON'
{"dictionary": "dict", "line": {"serial": "ttyHost"}, "units": [{"name": "u1", "unit": 3}, {"name": "u2", "unit": 3}]}
JSON
expect "a unit address 0 on a serial line" 2 \
  "hubhost: broadcast.json: lines[1].units[0].unit: address 0 is not a unit's on a serial line (1..247)" \
  --site broadcast.json
expect "two units of a line at one address" 2 \
  "hubhost: same-address.json: units[1].unit: address 3 is another unit's too" --site same-address.json
expect "a line's pause out of range" 2 \
  "hubhost: long-pause.json: lines[0].pause: expected seconds, 0 to 10" --site long-pause.json
lines ttyNone
expect "a serial device missing" 2 "hubhost: lines.json: lines[1].serial: ttyNone: no such device" --site lines.json
lines plain-file
expect "a file that is no device" 2 "hubhost: lines.json: lines[1].serial: plain-file: not a serial device" \
  --site lines.json
# A character device, but no terminal.
ln -sf /dev/null null-device
lines null-device
expect "a device that is no terminal" 2 "hubhost: lines.json: lines[1].serial: null-device: not a serial device" \
  --site lines.json
cat > null-line.json <<'JSON'
{"dictionary": "dict", "line": {"serial": "/dev/null"}, "units": [{"name": "u1"}]}
JSON
expect "the one line's device no terminal" 2 "hubhost: null-line.json: line.serial: /dev/null: not a serial device" \
  --site null-line.json
expect "the command line's device no terminal" 2 "hubhost: --serial /dev/null: not a serial device" \
  --site good.json --serial /dev/null
expect "the command line's device missing" 2 "hubhost: --serial ttyNone: no such device" \
  --site good.json --serial ttyNone
expect "no dictionary" 2 \
  "hubhost: nodict.json: units[0]: data id 1: no dictionary in $work/ini (1.ini, tavik.ini, or either in roreri/ there; --dictionary DIR names the folder that holds ini/)" \
  --site nodict.json
expect "a dictionary without its alarms" 2 \
  "hubhost: noalarm.json: units[0]: data id 1: noalarm/ini/tavik.ini: no [ALARM] section with entries" \
  --site noalarm.json
expect "the history's folder missing" 2 "hubhost: --history gone/h.db: no such folder gone" \
  --site good.json --history gone/h.db
expect "the broker's credentials unreadable" 2 "hubhost: --mqtt-credentials nope.txt: cannot be read" \
  --site good.json --mqtt mqtt://127.0.0.1:1883 --mqtt-credentials nope.txt
expect "a metrics address that is none" 2 \
  'hubhost: --metrics expects ADDR:PORT, got "1.2.3:x": ADDR is no IPv4 address (a name is not taken: 127.0.0.1, 0.0.0.0)' \
  --site good.json --metrics 1.2.3:x
got=$("$hubhost" --site good.json pass check 2>&1)
check "check beside another step is refused" [ "$?" -eq 2 ] && [ "$got" = "hubhost: check is a step of its own" ]

# A line in use: hubhost polls it until stopped while check looks at it.
"$peer" --rtu ttySim --units 1,2 &
pids+=($!)
lines ttyHost
"$hubhost" --site lines.json --interval 0 pass=0 > polling.txt 2>&1 &
poller=$!
pids+=($poller)
poll 20 grep -q '^r2: pass 2: completed' polling.txt
expect "a line another hubhost polls" 0 "lines.json: ok: 3 lines, 4 units" --site lines.json
before=$(grep -c '^r1: pass .*: completed' polling.txt)
check "the polling goes on after the check" \
  poll 20 at_least $((before + 2)) grep -c '^r1: pass .*: completed' polling.txt
kill -TERM "$poller"
wait "$poller" 2>/dev/null
check "the polled line never failed" bash -c '! grep -q "^r[12]: pass .*: failed" polling.txt'

summary check
