# Sourced by the scripts that need a serial line: a pseudo-terminal pair
# made by socat. After scratch.sh (its process goes into `pids`).

# start_pty_pair [SIM HOST]: a serial line between $work/SIM and $work/HOST
# (ttySim and ttyHost by default).
start_pty_pair() {
  local sim=${1:-ttySim} host=${2:-ttyHost}
  rm -f "$sim" "$host"
  socat pty,raw,echo=0,link="$sim" pty,raw,echo=0,link="$host" 2>>socat.log &
  pids+=($!)
  pty_pid=$!
  for _ in $(seq 50); do [ -e "$sim" ] && [ -e "$host" ] && return 0; sleep 0.1; done
  return 1
}
