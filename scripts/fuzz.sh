#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan, and runs
# each for SECONDS (default 600) from its seed corpus. Inputs found go to
# $FUZZ_BUILD/corpus/<target> (the seeds in fuzz/corpus stay as they are);
# a crash leaves a <target>-crash-* file in $FUZZ_BUILD, to replay with the
# target. FUZZ_BUILD defaults to build/fuzz.
#   scripts/fuzz.sh [SECONDS] [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(DeviceIoControlFuzzer InitSettingFuzzer LoadFromCacheFuzzer
                                     PollingFuzzer ReplyCheckFuzzer)

build=${FUZZ_BUILD:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIK_FUZZ=ON -DTAVIK_SANITIZE=address,undefined -DTAVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Absolute paths: a target may change its working directory.
root=$PWD
build=$(cd "$build" && pwd)
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "=== $target, ${seconds}s"
  ("$build/$target" -max_total_time="$seconds" -print_final_stats=1 \
     -artifact_prefix="$build/$target-" "$corpus" "$root/fuzz/corpus/$target" 2>&1 |
     grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done|crash' || true)
  # A run that found a fault leaves its input behind.
  if compgen -G "$build/$target-crash-*" >/dev/null || compgen -G "$build/$target-leak-*" >/dev/null ||
     compgen -G "$build/$target-timeout-*" >/dev/null; then
    echo "FAILED: $target found a fault"
    exit 1
  fi
done
