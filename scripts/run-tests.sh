#!/usr/bin/env bash
# Builds and runs every test suite: natively, with AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests, the history's (a writer
# thread), the metrics' (rendered beside the polling, served beside slow
# clients), a site's lines and the service's watch, and the export's shell
# tests (hubhost's broker, command and server threads) with
# ThreadSanitizer, the fuzz targets for a short run each, the suite for the
# armhf target under qemu-arm, and the Debian packages built, checked and
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
suite() {
  local name=$1
  shift
  echo "=== $name"
  cmake -S . -B "build/$name" -DTAVIK_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure
}

suite native -DCMAKE_BUILD_TYPE=RelWithDebInfo

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
suite sanitize -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=address,undefined
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "=== tsan"
cmake -S . -B build/tsan -DTAVIK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIK_SANITIZE=thread >/dev/null
# hubhost too, for the export's threads: the broker connection's, the
# commands', the metrics server's, beside the polling thread.
# The lines of a site each on a thread of its own, and the service's
# watch beside them; the commands' thread beside a monitor that listens.
cmake --build build/tsan -j "$jobs" --target thread_tests history_tests metrics_tests metrics_server_tests \
  hubhost tavik tavik-sim modbus-peer
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build/tsan --output-on-failure \
  -R '^(thread_tests|history_tests|metrics_tests|metrics_server_tests|mqtt_export|mqtt_clock|mqtt_locked|home_assistant|metrics_export|sim_outside_masters|mqtt_brokers|site_lines|service_notify|service_notify_edges|commission_monitor)$'

echo "=== fuzz (smoke)"
bash scripts/fuzz.sh "${TAVIK_FUZZ_SECONDS:-20}"

suite armhf -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf-toolchain.cmake"

echo "=== packages"
bash tests/packaging/install-test.sh
