# Shared by the test scripts: named checks counted into a summary, and a
# wait for a line in a log. Sourced; the script keeps its own options.

passed=0
failed=0

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

wait_for() {  # wait_for FILE PATTERN: a line of FILE matches; at most 5 s
  local file=$1 pattern=$2
  for _ in $(seq 50); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

poll() {  # poll SECONDS COMMAND...: COMMAND succeeds within SECONDS
  local until=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}

at_least() {  # at_least N COMMAND...: the number COMMAND prints is N or more
  local n=$1 got
  shift
  got=$("$@") && [ "$got" -ge "$n" ]
}

summary() {  # summary [WHAT]: the counts; fails when a check failed
  echo "${1:+$1: }$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
