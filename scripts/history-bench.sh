#!/usr/bin/env bash
# Measures how fast hubhost turns stored records into a CSV (history=) and
# a chart (trend=): a history of RECORDS records 2 s apart (a week is about
# 300,000), made of one segment of 128 real passes (a whole record and its
# changes) repeated with SQL, ids and times moved on, read whole. Prints the
# time and the records per second of each, and what a month of one record a
# second (2,592,000) would take at that rate. A measurement, not a test.
# (A chart of more than three days is drawn from the long-term tier, which
# this history is left without.)
# Usage: history-bench.sh BUILD_DIR [RECORDS]
set -uo pipefail

build=$(cd "$1" && pwd)
records=${2:-300000}
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../examples" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

hubhost=("$build/hubhost" --settings "$examples/settings-mode1.json" --history h.db)
"${hubhost[@]}" --interval 0 pass=128 >/dev/null 2>&1
# No long-term tier: a week's chart would be drawn from it; the records'
# decoding is what is measured here (scripts/tier-bench.sh measures the tier).
sqlite3 h.db "
  DELETE FROM tier;
  UPDATE record SET time_ms = 1797328800000 + (id - 1) * 2000;
  UPDATE segment SET min_time = 1797328800000, max_time = 1797328800000 + 127 * 2000;"
# Doubled, the last time only by the whole segments still wanted.
stored=128
while [ "$stored" -lt "$records" ]; do
  copy=$(( records - stored < stored ? (records - stored + 127) / 128 * 128 : stored ))
  sqlite3 h.db "
    INSERT INTO record (id, unit, data_id, time_ms, bytes, form, clock)
      SELECT id + $stored, unit, data_id, time_ms + $stored * 2000, bytes, form, clock FROM record
      WHERE id <= $copy;
    INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time, clock)
      SELECT first_id + $stored, unit, last_id + $stored, count, min_time + $stored * 2000,
             max_time + $stored * 2000, clock FROM segment WHERE last_id <= $copy;"
  stored=$((stored + copy))
done

# run STEP: the seconds hubhost takes for one step over every record.
run() {
  local start end
  start=$(date +%s.%N)
  "${hubhost[@]}" "$1" >/dev/null 2>&1 || echo "hubhost failed: $1" >&2
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

echo "history of $stored records, every 2 s"
for step in history=h.csv trend=设定温度,回风温度:t.svg; do
  seconds=$(run "$step")
  awk -v step="${step%%=*}=" -v s="$seconds" -v n="$stored" 'BEGIN {
    printf "%-10s %8.1f s  %8.0f records/s  (a month at a record a second: %.0f s)\n",
      step, s, n / s, 2592000 * s / n }'
done
