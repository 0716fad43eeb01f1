# A broker that speaks MQTT 3.1.1 only: aedes, installed from npm into
# tests/support/aedes by scripts/install-deps.sh, on loopback at a port the
# system picks; sourced after scratch.sh (its `work` and `pids`).
#
#   start_aedes    starts it and waits until it listens: aedes_port, aedes_pid;
#                  fails when aedes is not installed or does not start
#   stop_aedes     ends it by its process id and waits for it
#   aedes_log      what it told (listening, clients, refused connections)

aedes_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/aedes" && pwd)
aedes_port=
aedes_pid=
aedes_log="$work/aedes.log"

start_aedes() {
  if [ ! -d "$aedes_dir/node_modules/aedes" ]; then
    echo "aedes is not installed: run scripts/install-deps.sh" >&2
    return 1
  fi
  : > "$aedes_log"
  node "$aedes_dir/broker.mjs" >>"$aedes_log" 2>&1 &
  aedes_pid=$!
  pids+=("$aedes_pid")
  for _ in $(seq 100); do
    kill -0 "$aedes_pid" 2>/dev/null || return 1
    aedes_port=$(sed -n 's/^listening on //p' "$aedes_log")
    [ -n "$aedes_port" ] && return 0
    sleep 0.05
  done
  return 1
}

stop_aedes() {
  kill "$aedes_pid" 2>/dev/null
  wait "$aedes_pid" 2>/dev/null
}
