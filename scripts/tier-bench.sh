#!/usr/bin/env bash
# Measures a month's chart of one unit at one record a second: a history of
# RECORDS records 1 s apart (a month is 2,592,000), made of one segment of
# 128 real passes repeated with SQL, ids and times moved on, the month
# ending an hour ago. hubhost then opens it to store (one pass), which
# builds the long-term tier from those records once; trend= over the whole
# month is drawn from the tier's hourly buckets. Prints the tier's build,
# the chart's time, the bytes the tier takes and the records' for one
# unit. A measurement, not a test.
# Usage: tier-bench.sh BUILD_DIR [RECORDS]
set -uo pipefail

build=$(cd "$1" && pwd)
records=${2:-2592000}
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../examples" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

# Kept for a century: the bench's records must not age out when it stores.
hubhost=("$build/hubhost" --settings "$examples/settings-mode1.json" --history h.db
         --history-days 36600 --interval 0 --dictionary "$examples")
"${hubhost[@]}" pass=128 >/dev/null 2>&1
start=$(( ($(date +%s) - 3600 - records) * 1000 ))
sqlite3 h.db "
  DELETE FROM tier; DELETE FROM tier_unit; DELETE FROM tier_point;
  UPDATE record SET time_ms = $start + (id - 1) * 1000, clock = 0;
  UPDATE segment SET min_time = $start, max_time = $start + 127 * 1000, clock = 0;"
stored=128
while [ "$stored" -lt "$records" ]; do
  copy=$(( records - stored < stored ? (records - stored + 127) / 128 * 128 : stored ))
  sqlite3 h.db "
    INSERT INTO record (id, unit, data_id, time_ms, bytes, form, clock)
      SELECT id + $stored, unit, data_id, time_ms + $stored * 1000, bytes, form, clock FROM record
      WHERE id <= $copy;
    INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time, clock)
      SELECT first_id + $stored, unit, last_id + $stored, count, min_time + $stored * 1000,
             max_time + $stored * 1000, clock FROM segment WHERE last_id <= $copy;"
  stored=$((stored + copy))
done

seconds() {
  local begin end
  begin=$(date +%s.%N)
  "$@" >out.txt 2>&1 || { echo "hubhost failed: $*" >&2; cat out.txt >&2; }
  end=$(date +%s.%N)
  awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }'
}

echo "history of $stored records of one unit, every 1 s"
build_s=$(seconds "${hubhost[@]}" pass=1)
grep -h "long-term tier" out.txt
awk -v s="$build_s" -v n="$stored" 'BEGIN {
  printf "tier built   %8.1f s  %8.0f records/s (once, when a history without it is opened)\n", s, n / s }'
chart_s=$(seconds "$build/hubhost" --settings "$examples/settings-mode1.json" --history h.db --dictionary "$examples" \
  trend=设定温度,回风温度:t.svg)
grep -h "trend:" out.txt
awk -v s="$chart_s" 'BEGIN { printf "trend= month %8.2f s  (goal: at most 1 s; hubhost started, the tier read, gnuplot run)\n", s }'
# The bytes each table and its indexes take, by SQLite's own page count.
sqlite3 h.db "
  SELECT printf('tier         %10d bytes (%d buckets: %d of a minute, %d of an hour)',
                (SELECT sum(pgsize) FROM dbstat WHERE name IN ('tier', 'tier_bucket', 'tier_point', 'tier_unit')),
                count(*), sum(level = 60000), sum(level = 3600000)) FROM tier;
  SELECT printf('records      %10d bytes', sum(pgsize)) FROM dbstat WHERE name IN ('record', 'segment')
    OR name LIKE 'segment_%';
  SELECT printf('per bucket   %10.0f bytes of a minute, a year of them %.0f MB; of an hour, a year %.1f MB',
                1.0 * (SELECT sum(pgsize) FROM dbstat WHERE name IN ('tier', 'tier_bucket')) / count(*),
                1.0 * (SELECT sum(pgsize) FROM dbstat WHERE name IN ('tier', 'tier_bucket')) / count(*) * 525600 / 1e6,
                1.0 * (SELECT sum(pgsize) FROM dbstat WHERE name IN ('tier', 'tier_bucket')) / count(*) * 8760 / 1e6)
    FROM tier;"
