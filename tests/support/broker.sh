# A mosquitto broker of the test's own on loopback, in a folder of the
# scratch folder; sourced after scratch.sh (its `work` and `pids`).
#
#   start_broker [--persist] [--user NAME:PASSWORD] [--tls] [--acl FILE]
#                [--option "NAME VALUE"]...
#       starts it on a free port and waits until it listens: broker_port,
#       broker_pid; with --tls a TLS listener with a CA of the test's own
#       (broker_ca, the CA file to trust); --user allows that user alone
#       (a password file made by mosquitto_passwd); --persist keeps retained
#       messages across a restart; --acl gives mosquitto's acl_file (the
#       topics clients may read and write); --option adds a line to its
#       configuration ("retain_available false", "max_qos 0").
#   stop_broker           ends it by its process id (stopped by SIGSTOP or
#                         not) and waits for it
#   restart_broker        starts it again with the same settings and port
#   broker_url            mqtt://127.0.0.1:PORT or mqtts://localhost:PORT
#   sub_args              mosquitto_sub's options to reach it (host, port,
#                         TLS, user)

broker_dir="$work/broker"
broker_port=
broker_pid=
broker_tls=
broker_user=
broker_ca=
broker_acl=
broker_options=()

# A CA and a server certificate for localhost and 127.0.0.1 signed by it.
make_test_ca() {
  local dir=$broker_dir/tls
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null || return 1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/san.ext" -out "$dir/server.crt" 2>/dev/null || return 1
  broker_ca=$dir/ca.crt
}

# A port no program listens on now.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    ss -ltnH "sport = :$port" 2>/dev/null | grep -q . || { echo "$port"; return 0; }
  done
  return 1
}

write_broker_config() {
  {
    echo "listener $broker_port 127.0.0.1"
    echo "user $(id -un)"
    echo "log_dest file $broker_dir/broker.log"
    echo "log_type error"
    echo "log_type warning"
    echo "log_type notice"
    echo "log_type information"
    if [ -n "$broker_persist" ]; then
      echo "persistence true"
      echo "persistence_location $broker_dir/"
      echo "autosave_interval 1"
    else
      echo "persistence false"
    fi
    if [ -n "$broker_user" ]; then
      echo "allow_anonymous false"
      echo "password_file $broker_dir/passwords"
    else
      echo "allow_anonymous true"
    fi
    if [ -n "$broker_acl" ]; then echo "acl_file $broker_acl"; fi
    for option in "${broker_options[@]}"; do echo "$option"; done
    if [ -n "$broker_tls" ]; then
      echo "cafile $broker_dir/tls/ca.crt"
      echo "certfile $broker_dir/tls/server.crt"
      echo "keyfile $broker_dir/tls/server.key"
    fi
  } > "$broker_dir/mosquitto.conf"
}

# await_listening PID PORT: waits until the process PID listens on PORT;
# fails when it ends first (the port taken meanwhile), or after 10 s.
await_listening() {
  local pid=$1 port=$2
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || return 1
    ss -ltnH "sport = :$port" 2>/dev/null | grep -q . && return 0
    sleep 0.05
  done
  return 1
}

# Runs the broker on broker_port and waits until it listens.
run_broker() {
  : > "$broker_dir/broker.log"
  mosquitto -c "$broker_dir/mosquitto.conf" 2>>"$broker_dir/broker.err" &
  broker_pid=$!
  pids+=("$broker_pid")
  await_listening "$broker_pid" "$broker_port"
}

start_broker() {
  broker_persist= broker_tls= broker_user= broker_acl=
  broker_options=()
  while [ $# -gt 0 ]; do
    case $1 in
      --persist) broker_persist=1 ;;
      --tls) broker_tls=1 ;;
      --user) broker_user=$2; shift ;;
      --acl) broker_acl=$2; shift ;;
      --option) broker_options+=("$2"); shift ;;
    esac
    shift
  done
  mkdir -p "$broker_dir"
  if [ -n "$broker_tls" ]; then make_test_ca || return 1; fi
  if [ -n "$broker_user" ]; then
    rm -f "$broker_dir/passwords"
    touch "$broker_dir/passwords" && chmod 600 "$broker_dir/passwords"
    mosquitto_passwd -b "$broker_dir/passwords" "${broker_user%%:*}" "${broker_user#*:}" || return 1
  fi
  for _ in 1 2 3; do
    broker_port=$(free_port) || return 1
    write_broker_config
    run_broker && return 0
  done
  return 1
}

stop_broker() {
  kill "$broker_pid" 2>/dev/null
  kill -CONT "$broker_pid" 2>/dev/null  # a broker a test stopped (SIGSTOP) ends too
  wait "$broker_pid" 2>/dev/null
}

restart_broker() { run_broker; }

broker_url() {
  if [ -n "$broker_tls" ]; then echo "mqtts://localhost:$broker_port"; else echo "mqtt://127.0.0.1:$broker_port"; fi
}

sub_args() {
  if [ -n "$broker_tls" ]; then
    echo "-h localhost -p $broker_port --cafile $broker_ca"
  else
    echo "-h 127.0.0.1 -p $broker_port"
  fi
  if [ -n "$broker_user" ]; then echo "-u ${broker_user%%:*} -P ${broker_user#*:}"; fi
}
