# Several mosquitto brokers of the test's own on loopback, each in a folder
# of the scratch folder and named: a central broker, and site brokers that
# forward tavik/# to it over a bridge. Sourced after scratch.sh and
# broker.sh (its free_port and await_listening).
#
#   start_central NAME        a broker that keeps its sessions and queued
#                             messages on disk (persistence), saved at once
#   start_site NAME CENTRAL   a broker bridged to CENTRAL: tavik/# out at
#                             QoS 1, a lasting session (cleansession false),
#                             tried again every 2 s while CENTRAL is away
#   stop_named NAME           ends it by its process id and waits for it
#   run_named NAME            starts it again, same port and settings
#   port_of[NAME], pid_of[NAME], the log in $work/NAME/broker.log

declare -A port_of pid_of

# named_config NAME: what every broker here has; the rest is appended.
named_config() {
  local dir=$work/$1
  cat <<CONF
listener ${port_of[$1]} 127.0.0.1
user $(id -un)
allow_anonymous true
log_dest file $dir/broker.log
log_type error
log_type warning
log_type notice
log_type information
persistence true
persistence_location $dir/
autosave_interval 1
max_queued_messages 100000
CONF
}

# run_named NAME: runs it and waits until it listens; fails when it ends
# first (its port taken meanwhile).
run_named() {
  local name=$1
  mosquitto -c "$work/$name/mosquitto.conf" 2>>"$work/$name/broker.err" &
  pid_of[$name]=$!
  pids+=("${pid_of[$name]}")
  await_listening "${pid_of[$name]}" "${port_of[$name]}"
}

# start_named NAME [EXTRA_CONFIG]: on a free port, a few tries.
start_named() {
  local name=$1 extra=${2:-}
  mkdir -p "$work/$name"
  for _ in 1 2 3; do
    port_of[$name]=$(free_port) || return 1
    { named_config "$name"; printf '%s\n' "$extra"; } > "$work/$name/mosquitto.conf"
    run_named "$name" && return 0
  done
  return 1
}

stop_named() {
  kill "${pid_of[$1]}" 2>/dev/null
  wait "${pid_of[$1]}" 2>/dev/null
}

start_central() { start_named "$1"; }

# The bridge's waits between attempts: `restart_timeout 1` alone is not the
# constant it reads as in mosquitto 2.0.11: its waits grow at random from
# 5 s up to 30 s (seen 5, 8, then over 20), so a bridge could come back up
# to half a minute after CENTRAL did. A base and a cap of 1 s make the wait
# constant: an attempt every 2 s (its clock turns in whole seconds, and an
# attempt waits until the second after), however long CENTRAL was away.
start_site() {
  local name=$1 central=$2
  start_named "$name" "connection $central
address 127.0.0.1:${port_of[$central]}
remote_clientid bridge-$name
cleansession false
topic tavik/# out 1
restart_timeout 1 1
bridge_protocol_version mqttv311"
}
