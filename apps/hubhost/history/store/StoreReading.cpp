// The store's reading side: segments found, decoded and merged by time.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <queue>
#include <vector>

#include "history/HistoryStore.h"
#include "history/store/RecordDelta.h"
#include "history/store/StoreRows.h"

using namespace history_rows;

// Reads segments and records back out of SQLite and answers questions by id and by time. Lookups
// by id start at SegmentAt and walk on from that segment's first id, while those by time take the
// list segmentsIn_ gives. Stored counts are summed where a whole segment qualifies; otherwise its
// rows are counted or decoded. The prepared statements are members shared by these methods, so a
// Use holds each one and resets it before it is bound again.
std::vector<HistoryStore::Segment> HistoryStore::Segments(sqlite3_stmt* statement) {
  std::vector<Segment> segments;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    Segment segment;
    segment.firstId = sqlite3_column_int64(statement, 0);
    segment.lastId = sqlite3_column_int64(statement, 1);
    segment.count = sqlite3_column_int64(statement, 2);
    segment.minTime = sqlite3_column_int64(statement, 3);
    segment.maxTime = sqlite3_column_int64(statement, 4);
    segment.unit = reinterpret_cast<const char*>(sqlite3_column_text(statement, 5));
    segment.clock = sqlite3_column_int(statement, 6);
    segments.push_back(std::move(segment));
  }
  // An error ends the loop too; only SQLITE_DONE tells a complete list from one cut short.
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return segments;
}

std::optional<HistoryStore::Segment> HistoryStore::SegmentAt(const std::string& unit, std::int64_t id) {
  // BindText does not copy, so unit must stay unchanged until this Use clears the binding.
  Use use(segmentAt_);
  BindText(segmentAt_, 1, unit);
  sqlite3_bind_int64(segmentAt_, 2, id);
  std::vector<Segment> found = Segments(segmentAt_);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Rows must come in stored order, since a change builds on the last whole record before it, not on
// the previous change. With rows W1, c2, c3, W4, c5, both c2 and c3 apply to W1, and c5 to W4.
std::vector<HistoryRecord> HistoryStore::Decode(const std::string& unit, const Segment& segment) {
  std::vector<HistoryRecord> records;
  Use use(segmentRows_);
  sqlite3_bind_int64(segmentRows_, 1, segment.firstId);
  sqlite3_bind_int64(segmentRows_, 2, segment.lastId);
  BindText(segmentRows_, 3, unit);
  std::optional<std::string> base;  // the segment's last whole record
  int step;
  while ((step = sqlite3_step(segmentRows_)) == SQLITE_ROW) {
    Row row = ReadRow(segmentRows_);
    row.record.unit = unit;
    if (row.whole) {
      // Copied, because the record itself is moved into the list below.
      base = row.record.bytes;
    } else if (base) {
      if (std::optional<std::string> whole = ApplyChange(*base, row.record.bytes)) {
        row.record.bytes = std::move(*whole);
      }
    }
    records.push_back(std::move(row.record));
  }
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return records;
}

// Walks backwards: for beforeId 120 it asks for the segment at 119; if that begins at 100 and
// holds no id below 120, it asks next at 99.
std::optional<HistoryRecord> HistoryStore::Latest(const std::string& unit, std::int64_t beforeId) {
  std::int64_t below = beforeId;
  // At the smallest id, below - 1 would overflow.
  while (below > std::numeric_limits<std::int64_t>::min()) {
    const std::optional<Segment> segment = SegmentAt(unit, below - 1);
    if (!segment) return std::nullopt;
    std::vector<HistoryRecord> records = Decode(unit, *segment);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->id < beforeId) return std::move(*it);
    }
    below = segment->firstId;
  }
  return std::nullopt;
}

std::vector<HistoryRecord> HistoryStore::After(const std::string& unit, std::int64_t afterId, int limit) {
  std::vector<HistoryRecord> records;
  const std::optional<Segment> at = SegmentAt(unit, afterId);
  // Starts at the segment's first id, not at afterId, as the rest of that segment may still hold
  // later records.
  std::int64_t from = at ? at->firstId : std::numeric_limits<std::int64_t>::min();
  constexpr int kBatch = 16;
  while (static_cast<int>(records.size()) < limit) {
    std::vector<Segment> segments;
    {
      Use use(segmentsFrom_);
      BindText(segmentsFrom_, 1, unit);
      sqlite3_bind_int64(segmentsFrom_, 2, from);
      sqlite3_bind_int(segmentsFrom_, 3, kBatch);
      segments = Segments(segmentsFrom_);
    }
    for (const Segment& segment : segments) {
      for (HistoryRecord& record : Decode(unit, segment)) {
        if (record.id > afterId && static_cast<int>(records.size()) < limit) {
          records.push_back(std::move(record));
        }
      }
    }
    // A batch that is not full was the last.
    if (segments.size() < static_cast<std::size_t>(kBatch)) break;
    // Relies on segments ordered by first id: sixteen beginning at 1, 101 and so on to 1501
    // continue from 1502.
    from = segments.back().firstId + 1;
  }
  return records;
}

// Only the segment at afterId is counted by rows. If 50 of its records follow afterId and two more
// segments hold 100 each, the sum is 250, returned as 220 under a limit of 220.
std::int64_t HistoryStore::CountAfter(const std::string& unit, std::int64_t afterId, std::int64_t limit) {
  std::int64_t count = 0;
  const std::optional<Segment> at = SegmentAt(unit, afterId);
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  if (at) {
    Use use(countAfter_);
    sqlite3_bind_int64(countAfter_, 1, afterId);
    sqlite3_bind_int64(countAfter_, 2, at->lastId);
    BindText(countAfter_, 3, unit);
    if (sqlite3_step(countAfter_) != SQLITE_ROW) Fail("cannot read the history");
    count = sqlite3_column_int64(countAfter_, 0);
    // Past this segment's first id, so that its stored count is not added on top of the rows just
    // counted.
    from = at->firstId + 1;
  }
  constexpr int kBatch = 256;
  while (count < limit) {
    std::vector<Segment> segments;
    {
      Use use(segmentsFrom_);
      BindText(segmentsFrom_, 1, unit);
      sqlite3_bind_int64(segmentsFrom_, 2, from);
      sqlite3_bind_int(segmentsFrom_, 3, kBatch);
      segments = Segments(segmentsFrom_);
    }
    for (const Segment& segment : segments) count += segment.count;
    if (segments.size() < static_cast<std::size_t>(kBatch)) break;
    from = segments.back().firstId + 1;
  }
  return std::min(count, limit);
}

std::int64_t HistoryStore::LastId(const std::string& unit) {
  Use use(lastId_);
  BindText(lastId_, 1, unit);
  const int step = sqlite3_step(lastId_);
  // A NULL column also reads as 0, the same answer as no row.
  if (step == SQLITE_ROW) return sqlite3_column_int64(lastId_, 0);
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return 0;
}

std::int64_t HistoryStore::Count(const std::string& unit, std::int64_t fromMs, std::int64_t toMs) {
  std::vector<Segment> segments;
  {
    Use use(segmentsIn_);
    BindText(segmentsIn_, 1, unit);
    sqlite3_bind_int64(segmentsIn_, 2, fromMs);
    sqlite3_bind_int64(segmentsIn_, 3, toMs);
    segments = Segments(segmentsIn_);
  }
  std::int64_t count = 0;
  for (const Segment& segment : segments) {
    // The range excludes toMs: for 1000 to 2000, a segment with times 1000 to 1999 counts whole,
    // but one reaching 2000 is counted by rows.
    if (segment.minTime >= fromMs && segment.maxTime < toMs) {
      count += segment.count;
      continue;
    }
    Use use(countIn_);
    sqlite3_bind_int64(countIn_, 1, segment.firstId);
    sqlite3_bind_int64(countIn_, 2, segment.lastId);
    BindText(countIn_, 3, unit);
    sqlite3_bind_int64(countIn_, 4, fromMs);
    sqlite3_bind_int64(countIn_, 5, toMs);
    if (sqlite3_step(countIn_) != SQLITE_ROW) Fail("cannot read the history");
    count += sqlite3_column_int64(countIn_, 0);
  }
  return count;
}

// Visits records with fromMs <= time < toMs, equal times by id. The record is held only while its
// segment is open, so visit must copy what it keeps. No statement used here is still in use when
// visit runs.
void HistoryStore::Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
                         const std::function<void(const HistoryRecord&)>& visit) {
  std::vector<Segment> segments;
  {
    Use use(segmentsIn_);
    BindText(segmentsIn_, 1, unit);
    sqlite3_bind_int64(segmentsIn_, 2, fromMs);
    sqlite3_bind_int64(segmentsIn_, 3, toMs);
    segments = Segments(segmentsIn_);
  }
  // A merge of the segments by time: a segment is decoded once the records
  // visited reach its first time, so that only the segments whose spans
  // overlap (after the clock stepped back) are held at once.
  struct Open {
    std::vector<HistoryRecord> records;
    std::size_t next = 0;
  };
  std::vector<Open> open;
  // The queue puts its greatest element on top, so the comparison is reversed to bring up the
  // earliest record.
  auto later = [&open](std::size_t a, std::size_t b) {
    return EarlierInTime(open[b].records[open[b].next], open[a].records[open[a].next]);
  };
  // Holds indexes, since open may reallocate as it grows.
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
  std::size_t pending = 0;
  for (;;) {
    // Needs segments ordered by first time. Equality counts: with the head at 500, a segment
    // starting at 500 may hold a lower id for that time. An empty queue opens the next segment
    // whatever its time, which crosses gaps.
    while (pending < segments.size() &&
           (heads.empty() || segments[pending].minTime <= open[heads.top()].records[open[heads.top()].next].timeMs)) {
      Open segment;
      for (HistoryRecord& record : Decode(unit, segments[pending++])) {
        if (record.timeMs >= fromMs && record.timeMs < toMs) segment.records.push_back(std::move(record));
      }
      // The comparison reads a record from every queued slot, so an empty one must not enter.
      if (segment.records.empty()) continue;
      std::sort(segment.records.begin(), segment.records.end(), EarlierInTime);
      open.push_back(std::move(segment));
      heads.push(open.size() - 1);
    }
    if (heads.empty()) return;
    const std::size_t head = heads.top();
    // Taken out before next moves, as changing a queued slot's record would break the heap's
    // order.
    heads.pop();
    visit(open[head].records[open[head].next]);
    if (++open[head].next < open[head].records.size()) {
      heads.push(head);
    } else {
      open[head].records = {};  // its memory goes; the slot stays
    }
  }
}
