#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The long-term tier of the history: each point's minimum, mean and
// maximum per minute and per hour (an alarm's share of the records in
// which it stood), kept far longer than the records themselves.

// A bucket's length. Buckets start at whole minutes and hours of the epoch
// (UTC), so that a bucket is the same whatever the time zone.
enum class TierLevel : std::int64_t {
  Minute = 60 * 1000,
  Hour = 3600 * 1000,
};

inline std::int64_t TierSpanMs(TierLevel level) { return static_cast<std::int64_t>(level); }
inline const char* TierLevelName(TierLevel level) { return level == TierLevel::Minute ? "minute" : "hour"; }

// One point's value in one record, as the plug-in decoded it: a number (an
// analog point), or whether an alarm stood.
struct TierPoint {
  std::string name;  // as in the CSV: "回风温度", "AlertArray.火灾告警"
  double value = 0;  // an alarm: 1 standing, 0 not
  bool alarm = false;
};
using TierSample = std::vector<TierPoint>;

// One point over one bucket.
struct TierStat {
  std::int64_t count = 0;  // the records that had the point
  double min = 0;
  double max = 0;
  double sum = 0;          // of the values (an alarm: the records in which it stood)

  double Mean() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
  void Add(double value) {
    if (count == 0 || value < min) min = value;
    if (count == 0 || value > max) max = value;
    sum += value;
    ++count;
  }
};

// A unit's bucket: its records' count, the OR of their clock marks
// (StoredClockMark bits), and a stat per point (by the unit's point index).
struct TierBucket {
  std::int64_t startMs = 0;
  std::int64_t records = 0;
  int clock = 0;
  std::vector<TierStat> stats;
};

// A unit's points in the tier, in the order they were first seen: a
// bucket's stats are indexed by them.
struct TierPointName {
  std::string name;
  bool alarm = false;
};

// The tier's buckets of a range, with the unit's points.
struct TierRange {
  TierLevel level = TierLevel::Hour;
  std::vector<TierPointName> points;
  std::vector<TierBucket> buckets;  // by start time
};
