#!/usr/bin/env bash
# The serial line's framing (--parity, --stop-bits, the site file's
# line.parity and line.stopBits) on hubhost and tavik-sim: bad values are
# usage errors; what they ask for reaches the kernel; the statistics and
# --debug name it. Linux clears PARENB on a pseudo-terminal, so the termios
# each program asks for is read where it is set, from strace's record of
# the TCSETS on the opened device. The speed and the stop bits do survive:
# the test's own unit (pty-unit.py) hears only at its own, as a UART does.
# Usage: line-framing.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/checks.sh"
source "$here/../support/pty.sh"

build=$(cd "$1" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$here/../support/scratch.sh"

# --- Bad values: status 2, with a reason naming the option or member.
status_of() { "$@" >out.txt 2>&1; echo $?; }
for args in "--serial /dev/null --parity mark" "--serial /dev/null --parity EVEN" \
            "--serial /dev/null --stop-bits 3" "--serial /dev/null --stop-bits 1.5" \
            "--tcp 127.0.0.1:1502 --stop-bits 2" "--tcp 127.0.0.1:1502 --parity none"; do
  # shellcheck disable=SC2086
  check "hubhost $args: a usage error" [ "$(status_of "$hubhost" $args pass)" -eq 2 ]
  # shellcheck disable=SC2086
  check "tavik-sim $args: a usage error" [ "$(status_of "$sim" $args)" -eq 2 ]
done
check "the reason names the option" grep -q -- '--parity and --stop-bits need --serial' out.txt
for line in '"parity": "mark"' '"stopBits": 3' '"parity": 1'; do
  echo "{\"line\": {\"serial\": \"/dev/null\", $line}, \"units\": [{\"name\": \"a\"}]}" > bad.json
  check "site file $line: a usage error" [ "$(status_of "$hubhost" --site bad.json pass)" -eq 2 ]
done
check "the reason names the member" grep -q 'bad.json: line.parity' out.txt
# --tcp takes the place of a site file's serial line, its framing with it
# (as its rs485): no error naming options that were not given.
echo '{"line": {"serial": "/dev/null", "parity": "even", "stopBits": 2}, "units": [{"name": "a"}]}' > framed.json
status=$(status_of "$hubhost" --site framed.json --tcp 127.0.0.1:1 --retries 0 pass)
check "--tcp over a site file's framed serial line: no usage error" \
  bash -c '[ "$1" -ne 2 ] && ! grep -q -- "--parity" out.txt' _ "$status"

# --- What reaches the kernel: the first TCSETS on each program's device.
# "${traced[@]}" TRACE PROGRAM ARGS...: PROGRAM under strace, its ioctls to
# TRACE. LeakSanitizer cannot run under ptrace: a sanitizer build checks
# leaks in the other tests.
traced=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        strace -f -y -e trace=ioctl -o)
# asked TRACE DEVICE CFLAG: the first TCSETS on DEVICE set exactly CFLAG.
asked() {
  local got
  got=$(grep -m1 "ioctl([0-9]*<$2>, [^,]*TCSETS" "$1" | sed -n 's/.*c_cflag=\([^,]*\),.*/\1/p')
  [ "$got" = "$3" ] || { echo "c_cflag on $2: $got"; return 1; }
}
start_pty_pair || exit 1
sim_dev=$(readlink -f ttySim)
host_dev=$(readlink -f ttyHost)
"${traced[@]}" sim.trace "$sim" --serial ttySim --baud 19200 --parity even \
  --stop-bits 2 2>sim.log &
pids+=($!)
wait_for sim.log "serving unit"
# strace holds fatal signals while it runs a program: tavik-sim is ended itself.
sim_pid=$(pgrep -P "${pids[-1]}")
pids+=("$sim_pid")
check "tavik-sim names its framing" grep -q 'serving unit 1 on ttySim 19200 8E2' sim.log
out=$(timeout 20 "${traced[@]}" host.trace "$hubhost" --serial ttyHost --baud 19200 \
  --parity even --stop-bits 2 --debug pass 2>&1)
check "8E2 at 19200: the pass completes" grep -q 'pass 1: completed' <<<"$out"
check "hubhost asked the kernel for 19200 8E2" \
  asked host.trace "$host_dev" 'B19200|CS8|CSTOPB|CREAD|PARENB|CLOCAL'
check "tavik-sim asked the kernel for 19200 8E2" \
  asked sim.trace "$sim_dev" 'B19200|CS8|CSTOPB|CREAD|PARENB|CLOCAL'

check "--debug names the framing" grep -q '^(opened RTU ttyHost 19200 8E2 unit 1)$' <<<"$out"
check "the statistics name the framing" grep -q '^--- ttyHost 19200 8E2 link statistics ---$' <<<"$out"
kill "$sim_pid"
wait "${pids[-2]}" 2>/dev/null

# Odd parity and one stop bit, from a site file, the command line's
# --parity over it.
cat > site.json <<EOF
{"line": {"serial": "$work/ttyHost", "parity": "even", "stopBits": 2, "timeout": 0.05,
          "retries": 0},
 "units": [{"name": "a", "unit": 1}]}
EOF
timeout 20 "${traced[@]}" odd.trace "$hubhost" --site site.json pass >/dev/null 2>&1
check "line.parity and line.stopBits reach the kernel" \
  asked odd.trace "$host_dev" 'B9600|CS8|CSTOPB|CREAD|PARENB|CLOCAL'

timeout 20 "${traced[@]}" odd.trace "$hubhost" --site site.json --parity odd \
  --stop-bits 1 pass >/dev/null 2>&1
check "--parity odd --stop-bits 1 over the site file's" \
  asked odd.trace "$host_dev" 'B9600|CS8|CREAD|PARENB|PARODD|CLOCAL'

kill "$pty_pid"
wait "$pty_pid" 2>/dev/null

# --- Speed and stop bits, seen by the test's own unit from the master side:
# it answers at 19200 with two stop bits only.
/usr/bin/python3 "$here/../support/pty-unit.py" unit.path unit.log --baud 19200 --stop-bits 2 &
pids+=($!)
for _ in $(seq 50); do [ -s unit.path ] && break; sleep 0.1; done
device=$(cat unit.path)
out=$(timeout 20 "$hubhost" --serial "$device" --baud 19200 --stop-bits 2 pass 2>&1)
check "19200 with two stop bits: the unit hears, the pass completes" grep -q 'pass 1: completed' <<<"$out"
check "the unit heard 19200 and two stop bits" grep -q ' heard 19200 2 1 3 2100 20$' unit.log
for wrong in "--baud 9600 --stop-bits 2" "--baud 19200 --stop-bits 1"; do
  # shellcheck disable=SC2086
  out=$(timeout 20 "$hubhost" --serial "$device" $wrong --timeout 0.1 --retries 0 pass 2>&1)
  check "$wrong: the unit stays deaf" grep -q 'pass 1: failed.*no reply (timeout)' <<<"$out"
done
check "and logged the settings it was deaf to" \
  bash -c 'grep -q " deaf 9600 2 " unit.log && grep -q " deaf 19200 1 " unit.log'

summary "line framing"
