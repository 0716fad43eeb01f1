#!/usr/bin/env bash
# Runs the native unit and thread tests under valgrind's memcheck; any error
# fails the run. Slow (minutes), so not part of `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/valgrind -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/valgrind -j 2 --target unit_tests thread_tests plugin_tests
for test in unit_tests plugin_tests thread_tests; do
  echo "=== $test under memcheck"
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --quiet "build/valgrind/$test"
done
