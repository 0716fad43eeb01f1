#!/usr/bin/env bash
# Measures what hubhost's history costs the flash it lives on:
#  1. written per record and syncs, counted at the system calls (strace:
#     write, pwrite64, fsync, fdatasync on the history and its journal),
#     for the simulated four-unit site (examples/site.json, a pass a second
#     per unit) polled for SECONDS, at the default commit interval and at
#     --history-commit 0 (each record its own transaction, as before);
#  2. stored per record (the file's used pages over its records) for a unit
#     of which one register word in five drifts a few counts each pass, as
#     a running unit's readings do (raw register writes to the simulated
#     unit before each of PASSES passes).
# A measurement, not a test.
# Usage: flash-bench.sh BUILD_DIR [SECONDS [PASSES]]
set -uo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-30}
passes=${3:-1500}
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../examples" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/record-words.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scratch.sh"

# written DB TRACE: bytes written to the database and its journal, and
# every sync (theirs and their folder's), from an strace -y log.
written() {
  awk -v db="$1" '
    /(^|[ ])(fsync|fdatasync)\(/ { syncs++ }
    index($0, db) == 0 { next }
    /(^|[ ])(write|pwrite64)\(/ { n = $NF; if (n ~ /^[0-9]+$/) bytes += n }
    END { printf "%d %d\n", bytes, syncs }' "$2"
}

# site COMMIT_OPTION...: polls the site for $seconds under strace; prints
# the records stored, the bytes written per record, the syncs per record
# and per second.
site() {
  rm -f h.db
  cp "$examples"/*.json .
  # The file made beforehand: its making is no part of polling.
  "$build/hubhost" --history h.db --interval 0 pass=1 >/dev/null 2>&1
  sqlite3 h.db "DELETE FROM record; DELETE FROM segment"
  # The site's steps end at the signal, and the records waiting with them.
  timeout -s INT "$seconds" strace -f -y -qq -e trace=write,pwrite64,fsync,fdatasync -o trace.txt \
    "$build/hubhost" --site site.json --dictionary "$examples" --history h.db "$@" pass=0 \
    >/dev/null 2>&1
  local records bytes syncs
  records=$(sqlite3 h.db "SELECT count(*) FROM record")
  [ "$records" -gt 0 ] || { echo "no record stored" >&2; return; }
  read -r bytes syncs < <(written "$work/h.db" trace.txt)
  awk -v r="$records" -v b="$bytes" -v s="$syncs" -v t="$seconds" -v o="${*:-default}" 'BEGIN {
    printf "%-22s %5d records  %8.2f KiB written per record  %5.2f syncs per record  %5.2f syncs/s\n",
      o, r, b / r / 1024, s / r, s / t }'
}

echo "simulated four-unit site, $seconds s, at the system calls"
site
site --history-commit 0

# The register words of the record, in its order: every fifth drifts.
drifting=()
index=0
for block in $poll_plan; do
  IFS=: read -r start count _ <<<"$block"
  for ((i = 0; i < count; i++)); do
    ((index++ % 5 == 0)) && drifting+=($((start + i)))
  done
done
RANDOM=20261215
declare -A value
steps=()
for ((pass = 0; pass < passes; pass++)); do
  for register in "${drifting[@]}"; do
    v=$(( ${value[$register]:-1000} + RANDOM % 7 - 3 ))
    value[$register]=$v
    steps+=("control-hex=206:$(printf '%02X%02X%02X%02X' $((register & 255)) $((register >> 8)) \
      $((v & 255)) $((v >> 8)))")
  done
  steps+=(pass=1)
done
rm -f d.db
"$build/hubhost" --settings "$examples/settings-mode1.json" --dictionary "$examples" --history d.db \
  --interval 0 "${steps[@]}" >/dev/null 2>&1 || echo "hubhost failed on the drifting unit" >&2
sqlite3 d.db "SELECT count(*), (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM pragma_freelist_count()), (SELECT page_size FROM pragma_page_size()), (SELECT count(*) FROM segment), (SELECT avg(length(bytes)) FROM record WHERE form = 1) FROM record" |
  awk -F'|' -v w="${#drifting[@]}" '{
    printf "one word in five drifting (%d of the record'"'"'s words): %d records, %.1f bytes stored per record (%d segments, a change %.1f bytes)\n",
      w, $1, $2 * $3 / $1, $4, $5 }'
