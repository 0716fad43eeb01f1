#!/usr/bin/env bash
# Measures how fast hubhost turns stored records into a CSV (history=) and
# a chart (trend=): a history of RECORDS records 2 s apart (a week is about
# 300,000), made of the records of 15 real passes repeated, read whole.
# Prints the time and the records per second of each. A measurement, not a
# test.
# Usage: history-bench.sh BUILD_DIR [RECORDS]
set -uo pipefail

build=$(cd "$1" && pwd)
records=${2:-300000}
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../examples" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

hubhost=("$build/hubhost" --settings "$examples/settings-mode1.json" --history h.db)
"${hubhost[@]}" --interval 0 pass=15 >/dev/null 2>&1
sqlite3 h.db "
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $records - 1)
  INSERT INTO record (unit, data_id, time_ms, bytes)
    SELECT unit, data_id, 1797328800000 + n.i * 2000, bytes FROM n
    JOIN record ON record.id = 1 + n.i % 15;
  DELETE FROM record WHERE id <= 15;"

# run STEP: the seconds hubhost takes for one step over every record.
run() {
  local start end
  start=$(date +%s.%N)
  "${hubhost[@]}" "$1" >/dev/null 2>&1 || echo "hubhost failed: $1" >&2
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

echo "history of $records records, every 2 s"
for step in history=h.csv trend=设定温度,回风温度:t.svg; do
  seconds=$(run "$step")
  awk -v step="${step%%=*}=" -v s="$seconds" -v n="$records" \
    'BEGIN { printf "%-10s %8.1f s  %8.0f records/s\n", step, s, n / s }'
done
