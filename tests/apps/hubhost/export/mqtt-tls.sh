#!/usr/bin/env bash
# hubhost publishing a site over TLS (mqtts://) to a mosquitto broker that
# takes one user of a password file (mosquitto_passwd), its certificate
# signed by a CA the test makes with openssl. The right CA and password, from
# a credentials file or from the environment, connect and publish; a CA
# that did not sign the broker's certificate, or a wrong password, do not:
# told once on standard error however often the connection is tried again,
# the password never shown, and every pass made.
# Usage: mqtt-tls.sh BUILD_DIR
set -uo pipefail
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../support" && pwd)
source "$support/checks.sh"

build=$(cd "$1" && pwd)
hubhost="$build/hubhost"
sim="$build/tavik-sim"
source "$support/scratch.sh"
source "$support/broker.sh"

password='Ks9-tls-secret-4417'
start_broker --tls --user "lab:$password" || { check "the TLS broker starts" false; summary; exit; }

"$sim" --tcp 127.0.0.1:0 2>sim.log &
pids+=($!)
wait_for sim.log "serving unit" || { check "tavik-sim starts" false; summary; exit; }
cat > site.json <<JSON
{"name": "lab", "line": {"tcp": "127.0.0.1:$(sed -n 's/.* on 127.0.0.1:\([0-9]*\).*/\1/p' sim.log)"},
 "units": [{"name": "ac1", "unit": 1}]}
JSON

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another CA" \
  -keyout other-ca.key -out other-ca.crt 2>/dev/null
printf 'lab\n%s\n' "$password" > right.cred
printf 'lab\n%s\n' "wrong-$password" > wrong.cred
chmod 600 right.cred wrong.cred

# hub PREFIX CREDENTIALS CA STEPS... &: hubhost on the site in the
# background, its output in out.txt, err.txt and events.jsonl. CREDENTIALS
# is a file, or env-right / env-wrong for the environment's user name and
# password. It replaces the background shell, so that its id is hubhost's.
hub() {
  local prefix=$1 credentials=$2 ca=$3
  shift 3
  local given=() environment=()
  case $credentials in
    env-right) environment=(HUBHOST_MQTT_USERNAME=lab "HUBHOST_MQTT_PASSWORD=$password") ;;
    env-wrong) environment=(HUBHOST_MQTT_USERNAME=lab "HUBHOST_MQTT_PASSWORD=wrong-$password") ;;
    *) given=(--mqtt-credentials "$credentials") ;;
  esac
  exec env "${environment[@]}" "$hubhost" --site site.json --interval 0.2 --events events.jsonl \
    --mqtt "$(broker_url)" --mqtt-ca "$ca" --mqtt-prefix "$prefix" "${given[@]}" "$@" \
    >out.txt 2>err.txt
}

no_password_shown() { ! grep -q -F "$password" out.txt err.txt events.jsonl; }
# At least five passes made, and every one completed.
passes_went_on() {
  local made
  made=$(grep -c '^pass [0-9]*: ' out.txt)
  [ "$made" -ge 5 ] && [ "$(grep -c '^pass [0-9]*: completed' out.txt)" -eq "$made" ]
}
attempts() { grep -c "New connection from" "$broker_dir/broker.log"; }

# --- the right CA and password: connects and publishes the unit's state.
while read -r name credentials; do
  prefix=ok-$credentials
  hub "$prefix" "$credentials" "$broker_ca" pass=0 &
  hub_pid=$!
  pids+=("$hub_pid")
  # shellcheck disable=SC2046
  state=$(mosquitto_sub $(sub_args) -t "$prefix/lab/ac1/state" -C 1 -W 30 2>/dev/null)
  check "$name: the unit's state reaches a subscriber over TLS" jq -e '.seq >= 1' <<<"$state" >/dev/null
  kill -INT "$hub_pid"
  wait "$hub_pid"
  check "$name: connected, and said so" grep -q "^hubhost: mqtt: connected to mqtts://localhost:" err.txt
  check "$name: the password is not shown" no_password_shown
done <<CASES
credentials_file right.cred
environment env-right
CASES

# --- refused: the connection is tried again and again, told once, and
# polling goes on: every pass made meanwhile completes.
while read -r name credentials ca; do
  before=$(attempts)
  hub "refused" "$credentials" "$ca" pass=0 &
  hub_pid=$!
  pids+=("$hub_pid")
  check "$name: tried three times" poll 60 at_least $((before + 3)) attempts
  kill -INT "$hub_pid"
  wait "$hub_pid"
  check "$name: polling went on meanwhile, every pass completed" passes_went_on
  check "$name: told once on standard error" [ "$(grep -c 'mqtt' err.txt)" -eq 1 ]
  check "$name: told as unreachable" grep -q "^hubhost: mqtt: cannot reach the broker at mqtts://localhost:" err.txt
  check "$name: never connected" bash -c "! grep -q '\"connected\"' events.jsonl"
  check "$name: the password is not shown" no_password_shown
done <<CASES
another_CA right.cred other-ca.crt
wrong_password wrong.cred $broker_ca
wrong_password_from_the_environment env-wrong $broker_ca
CASES

summary
