// The store's pruning: by age, by size, and a segment written again.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <queue>
#include <vector>

#include "history/HistoryStore.h"
#include "history/store/RecordDelta.h"
#include "history/store/StoreRows.h"

using namespace history_rows;

int HistoryStore::Rewrite(const std::string& unit, const Segment& segment,
                          const std::function<bool(const HistoryRecord&)>& keep) {
  std::vector<HistoryRecord> kept;
  int deleted = 0;
  for (HistoryRecord& record : Decode(unit, segment)) {
    if (keep(record)) {
      kept.push_back(std::move(record));
      continue;
    }
    Use use(deleteRow_);
    sqlite3_bind_int64(deleteRow_, 1, record.id);
    if (sqlite3_step(deleteRow_) != SQLITE_DONE) Fail("cannot prune the history");
    ++deleted;
  }
  if (deleted == 0) return 0;
  auto tail = tails_.find(unit);
  const bool open = tail != tails_.end() && tail->second.segment == segment.firstId;
  if (kept.empty()) {
    Use use(deleteSegment_);
    sqlite3_bind_int64(deleteSegment_, 1, segment.firstId);
    if (sqlite3_step(deleteSegment_) != SQLITE_DONE) Fail("cannot prune the history");
    if (open) tails_.erase(tail);
    return deleted;
  }
  // The first record left is whole, the others its changes.
  const std::string* base = &kept.front().bytes;
  Segment left{kept.front().id, kept.back().id, static_cast<std::int64_t>(kept.size()),
               kept.front().timeMs, kept.front().timeMs, unit, segment.clock};
  for (const HistoryRecord& record : kept) {
    std::optional<std::string> change;
    if (&record != &kept.front()) change = EncodeChange(*base, record.bytes);
    if (!change) base = &record.bytes;
    left.minTime = std::min(left.minTime, record.timeMs);
    left.maxTime = std::max(left.maxTime, record.timeMs);
    Use use(updateRow_);
    sqlite3_bind_int64(updateRow_, 1, record.id);
    const std::string& bytes = change ? *change : record.bytes;
    sqlite3_bind_blob(updateRow_, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(updateRow_, 3, change ? 1 : 0);
    if (sqlite3_step(updateRow_) != SQLITE_DONE) Fail("cannot prune the history");
  }
  {
    Use use(updateSegment_);
    sqlite3_bind_int64(updateSegment_, 1, segment.firstId);
    sqlite3_bind_int64(updateSegment_, 2, left.firstId);
    sqlite3_bind_int64(updateSegment_, 3, left.lastId);
    sqlite3_bind_int64(updateSegment_, 4, left.count);
    sqlite3_bind_int64(updateSegment_, 5, left.minTime);
    sqlite3_bind_int64(updateSegment_, 6, left.maxTime);
    if (sqlite3_step(updateSegment_) != SQLITE_DONE) Fail("cannot prune the history");
  }
  if (open) {
    tail->second.segment = left.firstId;
    tail->second.count = left.count;
    tail->second.first = *base;  // what the next records are changes from
  }
  return deleted;
}

std::optional<std::int64_t> HistoryStore::NewestTrustedTime() {
  // Records of an unsynchronised clock are of a meaningful time too, but a
  // clock that jumped ahead unsynchronised in a run before leaves them far
  // ahead of the rest: a synchronised record's time is the one to go by.
  sqlite3_stmt* statement = Prepare(
      "SELECT coalesce((SELECT max(max_time) FROM segment WHERE (clock & 7) = 0),"
      " (SELECT max(max_time) FROM segment WHERE (clock & 6) = 0))");
  const int step = sqlite3_step(statement);
  std::optional<std::int64_t> newest;
  if (step == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) newest = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  if (step != SQLITE_ROW) Fail("cannot read the history");
  return newest;
}

int HistoryStore::Prune(std::int64_t beforeMs) {
  std::vector<Segment> segments;
  {
    Use use(segmentsBefore_);
    sqlite3_bind_int64(segmentsBefore_, 1, beforeMs);
    segments = Segments(segmentsBefore_);
  }
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.firstId < b.firstId; });
  int deleted = 0;
  for (const Segment& segment : segments) {
    // Each unit's latest record stays, however old: it is what a restart
    // restores for a unit that has been silent for longer than the retention.
    const std::int64_t latest = LastId(segment.unit);
    bool whole = segment.maxTime < beforeMs && segment.lastId != latest;
    if ((segment.clock & kClockTimeMeaningless) != 0) {
      // A time before the build or across a step says nothing of a record's
      // age: it goes once a record of a meaningful time stored after it is
      // past keeping.
      Use use(nextTrusted_);
      BindText(nextTrusted_, 1, segment.unit);
      sqlite3_bind_int64(nextTrusted_, 2, segment.firstId);
      const int step = sqlite3_step(nextTrusted_);
      if (step != SQLITE_ROW && step != SQLITE_DONE) Fail("cannot prune the history");
      whole = step == SQLITE_ROW && sqlite3_column_int64(nextTrusted_, 0) < beforeMs;
      if (!whole) continue;
    }
    if (whole) {
      deleted += DeleteSegment(segment);
      continue;
    }
    deleted += Rewrite(segment.unit, segment, [&](const HistoryRecord& record) {
      return record.timeMs >= beforeMs || record.id == latest;
    });
  }
  return deleted;
}

int HistoryStore::DeleteSegment(const Segment& segment) {
  Use use(deleteRows_);
  sqlite3_bind_int64(deleteRows_, 1, segment.firstId);
  sqlite3_bind_int64(deleteRows_, 2, segment.lastId);
  BindText(deleteRows_, 3, segment.unit);
  if (sqlite3_step(deleteRows_) != SQLITE_DONE) Fail("cannot prune the history");
  const int deleted = sqlite3_changes(db_);
  Use useSegment(deleteSegment_);
  sqlite3_bind_int64(deleteSegment_, 1, segment.firstId);
  if (sqlite3_step(deleteSegment_) != SQLITE_DONE) Fail("cannot prune the history");
  auto tail = tails_.find(segment.unit);
  if (tail != tails_.end() && tail->second.segment == segment.firstId) tails_.erase(tail);
  return deleted;
}

int HistoryStore::PruneStoredUpTo(std::int64_t lastId) {
  std::vector<Segment> segments;
  {
    Use use(segmentsUpTo_);
    sqlite3_bind_int64(segmentsUpTo_, 1, lastId);
    segments = Segments(segmentsUpTo_);
  }
  int deleted = 0;
  for (const Segment& segment : segments) {
    const std::int64_t latest = LastId(segment.unit);
    if (segment.lastId <= lastId && segment.lastId != latest) {
      deleted += DeleteSegment(segment);
      continue;
    }
    deleted += Rewrite(segment.unit, segment, [&](const HistoryRecord& record) {
      return record.id > lastId || record.id == latest;
    });
  }
  return deleted;
}

std::int64_t HistoryStore::UsedBytes() {
  return (PragmaNumber("PRAGMA page_count") - PragmaNumber("PRAGMA freelist_count")) *
         PragmaNumber("PRAGMA page_size");
}

std::int64_t HistoryStore::TierBytes() {
  if (!hasTier_) return 0;
  // SQLite's own page count of the tier's tables and index (its dbstat
  // table, which Debian's library has); 0 where the library lacks it.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT coalesce(sum(pgsize), 0) FROM dbstat"
                         " WHERE name IN ('tier', 'tier_bucket', 'tier_point', 'tier_unit')",
                         -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return 0;
  }
  const std::int64_t bytes = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  return bytes;
}

int HistoryStore::PruneToSize(std::int64_t maxBytes) {
  int deleted = 0;
  // The bound is the records': the tier, kept by its own days, is not
  // pruned for them, nor they for it.
  const std::int64_t tier = TierBytes();
  while (UsedBytes() - tier > maxBytes) {
    std::vector<Segment> oldest;
    {
      Use use(oldestSegment_);
      oldest = Segments(oldestSegment_);
    }
    if (!oldest.empty()) {
      const Segment& segment = oldest.front();
      deleted += Rewrite(segment.unit, segment, [](const HistoryRecord&) { return false; });
      continue;
    }
    // Only each unit's last segment is left: then only its latest record.
    std::vector<Segment> last;
    {
      Use use(lastSegments_);
      last = Segments(lastSegments_);
    }
    if (last.empty()) break;
    for (const Segment& segment : last) {
      deleted += Rewrite(segment.unit, segment,
                         [&](const HistoryRecord& record) { return record.id == segment.lastId; });
    }
  }
  return deleted;
}
