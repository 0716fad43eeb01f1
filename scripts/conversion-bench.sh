#!/usr/bin/env bash
# Measures the conversion of a history of the release before (format 1:
# every record whole, two indexes) when hubhost first opens it to store: a
# history of RECORDS records of one unit 2 s apart (a week is about
# 300,000), one word in five drifting by a count each pass, made with
# python3's sqlite3. Prints the time of hubhost's first run (the conversion
# and a pass), the records per second, its syncs and bytes written at the
# system calls (strace, on a copy), and the file's size before and after. A
# measurement, not a test.
# Usage: conversion-bench.sh BUILD_DIR [RECORDS]
set -uo pipefail

build=$(cd "$1" && pwd)
records=${2:-300000}
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../examples" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

python3 - "$records" <<'PY'
import random, sqlite3, sys
db = sqlite3.connect("old.db", isolation_level=None)
db.executescript("""
  PRAGMA journal_mode=DELETE;
  CREATE TABLE record (id INTEGER PRIMARY KEY, unit TEXT NOT NULL, data_id INTEGER NOT NULL,
                       time_ms INTEGER NOT NULL, bytes BLOB NOT NULL);
  CREATE INDEX record_unit_time ON record (unit, time_ms);
  CREATE INDEX record_time ON record (time_ms);
  PRAGMA user_version=1;""")
random.seed(1)
words = bytearray(random.randrange(256) for _ in range(221))
db.execute("BEGIN")
for i in range(int(sys.argv[1])):
    for word in random.sample(range(0, 220, 2), 22):
        words[word] = (words[word] + random.choice((1, 255))) % 256
    db.execute("INSERT INTO record (unit, data_id, time_ms, bytes) VALUES ('unit', 5156, ?, ?)",
               (1797328800000 + 2000 * i, bytes(words)))
db.execute("COMMIT")
PY
before=$(stat -c %s old.db)
cp old.db traced.db
convert() {
  "$@" "$build/hubhost" --settings "$examples/settings-mode1.json" --history "${db}" --history-days 36500 \
    --plugin-log plugin.log pass=1 >/dev/null 2>run.txt || { echo "hubhost failed:" >&2; cat run.txt >&2; }
  grep -q 'converted from format 1' run.txt || echo "no conversion said:" "$(cat run.txt)" >&2
}
# Timed alone, then counted at the system calls on a copy.
db=old.db
start=$(date +%s.%N)
convert
end=$(date +%s.%N)
db=traced.db
convert strace -f -o calls.txt -e trace=write,pwrite64,fsync,fdatasync
syncs=$(grep -cE 'fsync|fdatasync' calls.txt)
written=$(awk '/write/ { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { print s + 0 }' calls.txt)
awk -v a="$start" -v b="$end" -v n="$records" -v syncs="$syncs" -v w="$written" -v before="$before" \
  -v after="$(stat -c %s old.db)" 'BEGIN {
  printf "converted %d records in %.2f s (%.0f records/s), %d syncs, %.0f MiB written;\n",
    n, b - a, n / (b - a), syncs, w / 1048576
  printf "the file %.1f MB before, %.1f MB after\n", before / 1e6, after / 1e6 }'
