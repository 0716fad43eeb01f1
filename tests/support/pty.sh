# Sourced by the scripts that need a serial line: a pseudo-terminal pair
# made by socat. After scratch.sh (its process goes into `pids`).

# start_pty_pair: a serial line between $work/ttySim and $work/ttyHost.
start_pty_pair() {
  rm -f ttySim ttyHost
  socat pty,raw,echo=0,link=ttySim pty,raw,echo=0,link=ttyHost 2>socat.log &
  pids+=($!)
  pty_pid=$!
  for _ in $(seq 50); do [ -e ttySim ] && [ -e ttyHost ] && return 0; sleep 0.1; done
  return 1
}
