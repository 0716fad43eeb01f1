// The store's long-term tier: per-unit buckets of a minute and of an hour,
// accumulated as records are stored and written within the group's own
// transaction, read back for long charts and the tier's CSV, and pruned by
// their own retention.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "history/HistoryStore.h"
#include "history/store/StoreRows.h"

using namespace history_rows;

namespace {

void PutVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

bool GetVarint(const std::string& in, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

void PutFloat(std::string& out, double value) {
  const float narrow = static_cast<float>(value);
  char bytes[sizeof narrow];
  std::memcpy(bytes, &narrow, sizeof narrow);
  out.append(bytes, sizeof bytes);
}

bool GetFloat(const std::string& in, std::size_t& at, double& value) {
  float narrow = 0;
  if (at + sizeof narrow > in.size()) return false;
  std::memcpy(&narrow, in.data() + at, sizeof narrow);
  at += sizeof narrow;
  value = narrow;
  return true;
}

// An analog point's entry: how it is written.
enum AnalogForm : char {
  kNone = 0,      // no record of the bucket had it
  kConstant = 1,  // every record had it, all of one value: the value
  kVarying = 2,   // every record had it: min, mean, max
  kSome = 3,      // some records had it: their count, min, mean, max
};

}  // namespace

void HistoryStore::PrepareTier() {
  auto prepare = [this](const char* sql) {
    statements_.push_back(Prepare(sql));
    return statements_.back();
  };
  tierPoints_ = prepare("SELECT idx, name, alarm FROM tier_point WHERE unit = ?1 ORDER BY idx");
  tierCovered_ = prepare("SELECT minute_id, hour_id FROM tier_unit WHERE unit = ?1");
  tierBucket_ = prepare("SELECT records, clock, stats FROM tier WHERE unit = ?1 AND level = ?2 AND start_ms = ?3");
  tierIn_ = prepare(
      "SELECT start_ms, records, clock, stats FROM tier"
      " WHERE unit = ?1 AND level = ?2 AND start_ms >= ?3 AND start_ms < ?4 ORDER BY start_ms");
  unitsBehind_ = prepare(
      "SELECT s.unit FROM segment AS s GROUP BY s.unit"
      " HAVING max(s.last_id) >"
      " coalesce((SELECT min(minute_id, hour_id) FROM tier_unit AS t WHERE t.unit = s.unit), 0)");
  if (sqlite3_db_readonly(db_, "main") == 1) return;
  insertTierPoint_ = prepare("INSERT INTO tier_point (unit, idx, name, alarm) VALUES (?1, ?2, ?3, ?4)");
  putTierBucket_ = prepare(
      "INSERT INTO tier (unit, level, start_ms, records, clock, stats) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
      " ON CONFLICT (unit, level, start_ms) DO UPDATE"
      " SET records = excluded.records, clock = excluded.clock, stats = excluded.stats");
  putTierCovered_ = prepare(
      "INSERT INTO tier_unit (unit, minute_id, hour_id) VALUES (?1, ?2, ?3)"
      // Never back: another connection may have covered more meanwhile.
      " ON CONFLICT (unit) DO UPDATE SET minute_id = max(minute_id, excluded.minute_id),"
      " hour_id = max(hour_id, excluded.hour_id)");
  // Each unit through the bucket index.
  pruneTier_ = prepare(
      "DELETE FROM tier WHERE unit IN (SELECT unit FROM tier_unit) AND level = ?1 AND start_ms <= ?2");
}

// A bucket's stats as one blob: the number of points it covers, then each
// analog point's entry in the order of the unit's points (AnalogForm; values
// as 32-bit floats, about 7 digits, more than a register holds), then each
// alarm that stood at all: its index and the records it stood in (of all
// the bucket's: a record without the alarm counts as one it did not stand
// in). An alarm not listed stood in none of the records.
std::string HistoryStore::EncodeStats(const TierUnit& tier, const TierBucket& bucket) {
  std::string out;
  PutVarint(out, bucket.stats.size());
  for (std::size_t i = 0; i < bucket.stats.size(); ++i) {
    if (tier.points[i].alarm) continue;
    const TierStat& stat = bucket.stats[i];
    if (stat.count == 0) {
      out += kNone;
    } else if (stat.count == bucket.records && stat.min == stat.max) {
      out += kConstant;
      PutFloat(out, stat.min);
    } else {
      out += stat.count == bucket.records ? kVarying : kSome;
      if (stat.count != bucket.records) PutVarint(out, static_cast<std::uint64_t>(stat.count));
      PutFloat(out, stat.min);
      PutFloat(out, stat.Mean());
      PutFloat(out, stat.max);
    }
  }
  for (std::size_t i = 0; i < bucket.stats.size(); ++i) {
    const TierStat& stat = bucket.stats[i];
    if (!tier.points[i].alarm || stat.sum <= 0) continue;
    PutVarint(out, i);
    PutVarint(out, static_cast<std::uint64_t>(stat.sum));
  }
  return out;
}

bool HistoryStore::DecodeStats(const TierUnit& tier, const std::string& blob, TierBucket& bucket) {
  std::size_t at = 0;
  std::uint64_t size = 0;
  if (!GetVarint(blob, at, size) || size > tier.points.size()) return false;
  bucket.stats.assign(size, TierStat{});
  for (std::size_t i = 0; i < size; ++i) {
    TierStat& stat = bucket.stats[i];
    if (tier.points[i].alarm) {
      // Had by every record, standing in none, unless listed below.
      stat.count = bucket.records;
      continue;
    }
    if (at >= blob.size()) return false;
    const char form = blob[at++];
    if (form == kNone) continue;
    if (form == kConstant) {
      if (!GetFloat(blob, at, stat.min)) return false;
      stat.max = stat.min;
      stat.count = bucket.records;
      stat.sum = stat.min * static_cast<double>(stat.count);
      continue;
    }
    std::uint64_t count = static_cast<std::uint64_t>(bucket.records);
    if (form == kSome && !GetVarint(blob, at, count)) return false;
    if (form != kVarying && form != kSome) return false;
    double mean = 0;
    if (!GetFloat(blob, at, stat.min) || !GetFloat(blob, at, mean) || !GetFloat(blob, at, stat.max)) {
      return false;
    }
    stat.count = static_cast<std::int64_t>(count);
    stat.sum = mean * static_cast<double>(count);
  }
  while (at < blob.size()) {
    std::uint64_t index = 0, standing = 0;
    if (!GetVarint(blob, at, index) || !GetVarint(blob, at, standing) || index >= size ||
        !tier.points[index].alarm || standing > static_cast<std::uint64_t>(bucket.records)) {
      return false;
    }
    TierStat& stat = bucket.stats[index];
    stat.sum = static_cast<double>(standing);
    stat.min = standing == static_cast<std::uint64_t>(bucket.records) ? 1 : 0;
    stat.max = standing > 0 ? 1 : 0;
  }
  return true;
}

HistoryStore::TierUnit& HistoryStore::LoadTierUnit(const std::string& unit) {
  auto found = tier_.find(unit);
  if (found != tier_.end()) return found->second;
  TierUnit& tier = tier_[unit];
  Use use(tierPoints_);
  BindText(tierPoints_, 1, unit);
  int step;
  while ((step = sqlite3_step(tierPoints_)) == SQLITE_ROW) {
    const auto index = static_cast<std::size_t>(sqlite3_column_int64(tierPoints_, 0));
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tierPoints_, 1));
    if (index != tier.points.size()) Fail("the tier's points are damaged");
    tier.points.push_back({name, sqlite3_column_int(tierPoints_, 2) != 0});
    tier.index.emplace(name, index);
  }
  if (step != SQLITE_DONE) Fail("cannot read the history's tier");
  Use useCovered(tierCovered_);
  BindText(tierCovered_, 1, unit);
  step = sqlite3_step(tierCovered_);
  if (step == SQLITE_ROW) {
    tier.level[TierLevel::Minute].covered = sqlite3_column_int64(tierCovered_, 0);
    tier.level[TierLevel::Hour].covered = sqlite3_column_int64(tierCovered_, 1);
  } else if (step != SQLITE_DONE) {
    Fail("cannot read the history's tier");
  }
  return tier;
}

std::optional<TierBucket> HistoryStore::StoredBucket(const std::string& unit, const TierUnit& tier,
                                                     TierLevel level, std::int64_t startMs) {
  Use use(tierBucket_);
  BindText(tierBucket_, 1, unit);
  sqlite3_bind_int64(tierBucket_, 2, TierSpanMs(level));
  sqlite3_bind_int64(tierBucket_, 3, startMs);
  const int step = sqlite3_step(tierBucket_);
  if (step == SQLITE_DONE) return std::nullopt;
  if (step != SQLITE_ROW) Fail("cannot read the history's tier");
  TierBucket bucket;
  bucket.startMs = startMs;
  bucket.records = sqlite3_column_int64(tierBucket_, 0);
  bucket.clock = sqlite3_column_int(tierBucket_, 1);
  const void* blob = sqlite3_column_blob(tierBucket_, 2);
  const std::string stats(static_cast<const char*>(blob), blob ? static_cast<std::size_t>(sqlite3_column_bytes(tierBucket_, 2)) : 0);
  // A damaged bucket is started again rather than failing every record.
  if (!DecodeStats(tier, stats, bucket)) return std::nullopt;
  return bucket;
}

void HistoryStore::AddToTier(const std::string& unit, std::int64_t id, std::int64_t timeMs, int clock,
                             const TierSample& sample) {
  if (!hasTier_ || insertTierPoint_ == nullptr) return;
  TierUnit& tier = LoadTierUnit(unit);
  // A unit's records have the same points in the same order, record after
  // record: their indexes are looked up again only when the names change.
  bool same = sample.size() == tier.lastNames.size();
  for (std::size_t i = 0; same && i < sample.size(); ++i) same = sample[i].name == tier.lastNames[i];
  if (!same) {
    tier.lastNames.clear();
    tier.lastIndex.clear();
  }
  for (const TierPoint& point : sample) {
    if (same) break;
    tier.lastNames.push_back(point.name);
    const auto known = tier.index.find(point.name);
    if (known != tier.index.end()) {
      tier.lastIndex.push_back(known->second);
      continue;
    }
    const std::size_t index = tier.points.size();
    tier.lastIndex.push_back(index);
    Use use(insertTierPoint_);
    BindText(insertTierPoint_, 1, unit);
    sqlite3_bind_int64(insertTierPoint_, 2, static_cast<std::int64_t>(index));
    BindText(insertTierPoint_, 3, point.name);
    sqlite3_bind_int(insertTierPoint_, 4, point.alarm ? 1 : 0);
    if (sqlite3_step(insertTierPoint_) != SQLITE_DONE) Fail("cannot store a record in the tier");
    tier.points.push_back({point.name, point.alarm});
    tier.index.emplace(point.name, index);
  }
  for (TierLevel level : {TierLevel::Minute, TierLevel::Hour}) {
    TierUnit::Level& at = tier.level[level];
    if (id <= at.covered) continue;  // in the file already (built before)
    const std::int64_t span = TierSpanMs(level);
    // Floor, also for a time before the epoch (a clock that knows nothing).
    const std::int64_t start = (timeMs >= 0 ? timeMs / span : (timeMs - span + 1) / span) * span;
    if (at.open && at.open->startMs != start) {
      // Closed: written, and with it every record added so far (records
      // come in the order of storing, also while building).
      if (at.open->records > 0) WriteBucket(unit, tier, level, *at.open);
      at.covered = at.added;
      tier.dirty = true;
      at.open.reset();
    }
    if (!at.open) {
      // Holds this connection's records not yet written: a bucket already
      // in the file (a restart within it, the clock back over it, another
      // program storing the unit's records) gets them added when written.
      at.open.emplace();
      at.open->startMs = start;
      at.unwrittenSinceMs.reset();
    }
    TierBucket& bucket = *at.open;
    if (bucket.stats.size() < tier.points.size()) bucket.stats.resize(tier.points.size());
    ++bucket.records;
    bucket.clock |= clock;
    for (std::size_t i = 0; i < sample.size(); ++i) {
      TierStat& stat = bucket.stats[tier.lastIndex[i]];
      // An alarm counts the records it stood in; its share is of all the
      // bucket's records (EncodeStats).
      if (sample[i].alarm) {
        stat.sum += sample[i].value;
      } else {
        stat.Add(sample[i].value);
      }
    }
    at.added = std::max(at.added, id);
    at.lastTimeMs = timeMs;
    if (!at.unwrittenSinceMs) at.unwrittenSinceMs = timeMs;
  }
}

void HistoryStore::WriteBucket(const std::string& unit, const TierUnit& tier, TierLevel level,
                               TierBucket& bucket) {
  // Added to what the file holds now, read within the transaction that
  // writes it: whatever another connection wrote since stays counted.
  TierBucket sum = StoredBucket(unit, tier, level, bucket.startMs).value_or(TierBucket{bucket.startMs, 0, 0, {}});
  sum.records += bucket.records;
  sum.clock |= bucket.clock;
  sum.stats.resize(std::max(sum.stats.size(), bucket.stats.size()));
  for (std::size_t i = 0; i < bucket.stats.size(); ++i) {
    TierStat& into = sum.stats[i];
    const TierStat& added = bucket.stats[i];
    if (tier.points[i].alarm) {
      into.sum += added.sum;  // the records it stood in; its share is of all the bucket's
    } else if (added.count > 0) {
      into.min = into.count > 0 ? std::min(into.min, added.min) : added.min;
      into.max = into.count > 0 ? std::max(into.max, added.max) : added.max;
      into.sum += added.sum;
      into.count += added.count;
    }
  }
  const std::string stats = EncodeStats(tier, sum);
  Use use(putTierBucket_);
  BindText(putTierBucket_, 1, unit);
  sqlite3_bind_int64(putTierBucket_, 2, TierSpanMs(level));
  sqlite3_bind_int64(putTierBucket_, 3, sum.startMs);
  sqlite3_bind_int64(putTierBucket_, 4, sum.records);
  sqlite3_bind_int(putTierBucket_, 5, sum.clock);
  sqlite3_bind_blob(putTierBucket_, 6, stats.data(), static_cast<int>(stats.size()), SQLITE_STATIC);
  if (sqlite3_step(putTierBucket_) != SQLITE_DONE) Fail("cannot store a record in the tier");
  // Written: the bucket stays open for the records still to come.
  bucket = TierBucket{bucket.startMs, 0, 0, {}};
}

void HistoryStore::WriteTier(bool all) {
  for (auto& [unit, tier] : tier_) {
    for (auto& [level, at] : tier.level) {
      if (!at.open || !at.unwrittenSinceMs) continue;
      // An open bucket is written when it closes; before that, at a commit
      // once it has waited kOpenBucketWriteMs of its records' time (what a
      // reader of a running history does not see yet), and at the end.
      if (!all && !(at.lastTimeMs - *at.unwrittenSinceMs >= kOpenBucketWriteMs)) continue;
      WriteBucket(unit, tier, level, *at.open);
      at.unwrittenSinceMs.reset();
      at.covered = at.added;
      tier.dirty = true;
    }
    if (!tier.dirty) continue;
    Use use(putTierCovered_);
    BindText(putTierCovered_, 1, unit);
    sqlite3_bind_int64(putTierCovered_, 2, tier.level[TierLevel::Minute].covered);
    sqlite3_bind_int64(putTierCovered_, 3, tier.level[TierLevel::Hour].covered);
    if (sqlite3_step(putTierCovered_) != SQLITE_DONE) Fail("cannot store a record in the tier");
  }
}

void HistoryStore::TierCommitted() {
  for (auto& entry : tier_) entry.second.dirty = false;
}

void HistoryStore::WriteOpenBuckets() {
  if (!hasTier_ || putTierBucket_ == nullptr) return;
  const bool own = !inGroup_;
  if (own) Begin();
  try {
    WriteTier(true);
    if (own) Commit();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
}

TierRange HistoryStore::ReadTier(const std::string& unit, TierLevel level, std::int64_t fromMs,
                                 std::int64_t toMs) {
  TierRange range;
  range.level = level;
  if (!hasTier_) return range;
  // Read afresh: another connection (the writer) may have stored since.
  tier_.erase(unit);
  const TierUnit& tier = LoadTierUnit(unit);
  range.points = tier.points;
  Use use(tierIn_);
  BindText(tierIn_, 1, unit);
  sqlite3_bind_int64(tierIn_, 2, TierSpanMs(level));
  // A bucket that overlaps the range at all.
  sqlite3_bind_int64(tierIn_, 3, fromMs == std::numeric_limits<std::int64_t>::min() ? fromMs : fromMs - TierSpanMs(level) + 1);
  sqlite3_bind_int64(tierIn_, 4, toMs);
  int step;
  while ((step = sqlite3_step(tierIn_)) == SQLITE_ROW) {
    TierBucket bucket;
    bucket.startMs = sqlite3_column_int64(tierIn_, 0);
    bucket.records = sqlite3_column_int64(tierIn_, 1);
    bucket.clock = sqlite3_column_int(tierIn_, 2);
    const void* blob = sqlite3_column_blob(tierIn_, 3);
    const std::string stats(static_cast<const char*>(blob), blob ? static_cast<std::size_t>(sqlite3_column_bytes(tierIn_, 3)) : 0);
    if (!DecodeStats(tier, stats, bucket)) continue;  // damaged: left out of the chart
    bucket.stats.resize(tier.points.size());
    range.buckets.push_back(std::move(bucket));
  }
  if (step != SQLITE_DONE) Fail("cannot read the history's tier");
  tier_.erase(unit);
  return range;
}

int HistoryStore::PruneTier(TierLevel level, std::int64_t beforeMs) {
  if (!hasTier_ || pruneTier_ == nullptr) return 0;
  Use use(pruneTier_);
  sqlite3_bind_int64(pruneTier_, 1, TierSpanMs(level));
  sqlite3_bind_int64(pruneTier_, 2, beforeMs - TierSpanMs(level));
  if (sqlite3_step(pruneTier_) != SQLITE_DONE) Fail("cannot prune the history's tier");
  return sqlite3_changes(db_);
}

std::vector<std::string> HistoryStore::UnitsBehindTier() {
  std::vector<std::string> units;
  if (!hasTier_) return units;
  Use use(unitsBehind_);
  int step;
  while ((step = sqlite3_step(unitsBehind_)) == SQLITE_ROW) {
    units.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(unitsBehind_, 0)));
  }
  if (step != SQLITE_DONE) Fail("cannot read the history's tier");
  return units;
}

std::int64_t HistoryStore::CountBehindTier(const std::string& unit) {
  if (!hasTier_) return 0;
  TierUnit& tier = LoadTierUnit(unit);
  const std::int64_t covered = std::min(tier.level[TierLevel::Minute].covered, tier.level[TierLevel::Hour].covered);
  tier_.erase(unit);  // read afresh by whoever stores next
  return CountAfter(unit, covered, std::numeric_limits<std::int64_t>::max());
}

std::int64_t HistoryStore::BuildTier(const std::string& unit,
                                     const std::function<bool(const HistoryRecord&, TierSample&)>& sampleOf,
                                     const std::function<void(std::int64_t)>& stepDone,
                                     std::int64_t stepRecords) {
  std::int64_t built = 0;
  if (!hasTier_ || insertTierPoint_ == nullptr) return built;
  try {
    Begin();
    TierUnit& tier = LoadTierUnit(unit);
    // Each level skips the records its own coverage holds (AddToTier).
    const std::int64_t covered = std::min(tier.level[TierLevel::Minute].covered, tier.level[TierLevel::Hour].covered);
    // By id, as the records were stored: a step's end is then a record id
    // up to which every record is in the buckets, the coverage the step
    // commits. A clock that stepped back only opens an earlier bucket
    // again, from what the file holds.
    const std::optional<Segment> at = SegmentAt(unit, covered);
    std::int64_t from = at ? at->firstId : std::numeric_limits<std::int64_t>::min();
    constexpr int kBatch = 16;
    std::int64_t inStep = 0;
    TierSample sample;
    for (;;) {
      std::vector<Segment> segments;
      {
        Use use(segmentsFrom_);
        BindText(segmentsFrom_, 1, unit);
        sqlite3_bind_int64(segmentsFrom_, 2, from);
        sqlite3_bind_int(segmentsFrom_, 3, kBatch);
        segments = Segments(segmentsFrom_);
      }
      for (const Segment& segment : segments) {
        for (const HistoryRecord& record : Decode(unit, segment)) {
          if (record.id <= covered) continue;
          // A record the plug-in refuses adds its count and marks alone.
          if (!sampleOf(record, sample)) sample.clear();
          AddToTier(unit, record.id, record.timeMs, record.clock, sample);
          ++built;
          ++inStep;
        }
        if (inStep < stepRecords) continue;
        // The step's buckets, the open ones too, and the coverage with them.
        WriteTier(true);
        Commit();
        inStep = 0;
        if (stepDone) stepDone(built);
        Begin();
      }
      if (segments.size() < static_cast<std::size_t>(kBatch)) break;
      from = segments.back().firstId + 1;
    }
    WriteTier(true);
    Commit();
    if (stepDone && inStep > 0) stepDone(built);
  } catch (...) {
    Rollback();
    tier_.erase(unit);
    throw;
  }
  tier_.erase(unit);  // the writer's connection goes on from the file
  return built;
}
