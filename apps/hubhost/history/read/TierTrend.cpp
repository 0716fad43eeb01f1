/*
 * Serves long histories from the stored minute and hour buckets instead of decoding single
 * records. TierForChart picks the level by the span that really holds data, and its result feeds
 * TierTrendRows, which makes chart rows with mean, min and max. WriteTierCsv writes a tier range
 * as a table, without going through chart rows.
 */
#include "history/read/TierTrend.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace {

std::string Number(double value) {
  // The tier keeps 32-bit floats: 7 digits, without the float's noise.
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

std::string Quoted(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

TierRange TierForChart(HistoryStore& store, const std::string& unit, const HistoryRange& range) {
  TierRange hours = store.ReadTier(unit, TierLevel::Hour, range.fromMs, range.toMs);
  if (hours.buckets.empty()) return {};
  const std::int64_t hour = TierSpanMs(TierLevel::Hour);
  // The span is measured on the data, not the request: a year asked for with three days stored
  // counts as three days. The last bucket reaches one hour past its start.
  const std::int64_t from = std::max(range.fromMs, hours.buckets.front().startMs);
  const std::int64_t to = std::min(range.toMs, hours.buckets.back().startMs + hour);
  // An empty range tells the caller that the tier is not used for this chart.
  if (to - from <= kTierChartAfterMs) return {};
  if (to - from > kTierHourlyAfterMs) return hours;
  TierRange minutes = store.ReadTier(unit, TierLevel::Minute, range.fromMs, range.toMs);
  // Minutes pruned (kept shorter than hours) from the range's start: hours.
  if (minutes.buckets.empty() || minutes.buckets.front().startMs > from + hour) return hours;
  return minutes;
}

std::vector<TrendRow> TierTrendRows(const TierRange& tier, const std::vector<std::string>& labels) {
  std::vector<std::size_t> columns;
  for (const std::string& label : labels) {
    const auto found = std::find_if(tier.points.begin(), tier.points.end(),
                                    [&](const TierPointName& point) { return point.name == label; });
    if (found == tier.points.end()) {
      throw std::runtime_error("the long-term tier has no point \"" + label + "\"");
    }
    // A label's position in the tier's points is also its index in each bucket's stats.
    columns.push_back(static_cast<std::size_t>(found - tier.points.begin()));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<TrendRow> rows;
  for (const TierBucket& bucket : tier.buckets) {
    TrendRow row;
    // A bucket is drawn at its middle: the hour from 10:00 stands at 10:30.
    row.timeMs = bucket.startMs + TierSpanMs(tier.level) / 2;
    row.clock = bucket.clock;
    for (std::size_t i = 0; i < tier.points.size() && i < bucket.stats.size(); ++i) {
      // One record with an alarm is enough to mark the whole bucket, whether or not that alarm is
      // among the labels.
      if (tier.points[i].alarm && bucket.stats[i].sum > 0) row.alarmStanding = true;
    }
    for (std::size_t column : columns) {
      const TierStat& stat = bucket.stats[column];
      const bool any = stat.count > 0;
      // NaN keeps the row's columns aligned with the labels where the bucket has no value.
      row.values.push_back(any ? stat.Mean() : nan);
      row.mins.push_back(any ? stat.min : nan);
      row.maxs.push_back(any ? stat.max : nan);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::size_t WriteTierCsv(const TierRange& tier, std::ostream& out) {
  std::string row = "time,clock,records";
  for (const TierPointName& point : tier.points) {
    if (point.alarm) {
      row += "," + Quoted(point.name + ".share");
    } else {
      for (const char* figure : {".min", ".mean", ".max"}) row += "," + Quoted(point.name + figure);
    }
  }
  row += "\r\n";
  out << row;
  for (const TierBucket& bucket : tier.buckets) {
    row = LocalTimeText(bucket.startMs) + "," + ClockMarksText(bucket.clock) + "," +
          std::to_string(bucket.records);
    for (std::size_t i = 0; i < tier.points.size(); ++i) {
      // A bucket with fewer stats than the tier has points is treated like one with a count of
      // zero: empty cells.
      const TierStat* stat = i < bucket.stats.size() && bucket.stats[i].count > 0 ? &bucket.stats[i] : nullptr;
      if (tier.points[i].alarm) {
        // Alarm samples are 1 or 0, so the mean is a share: standing in 3 of 12 records gives
        // 0.25.
        row += "," + (stat ? Number(stat->Mean()) : std::string());
      } else if (stat) {
        row += "," + Number(stat->min) + "," + Number(stat->Mean()) + "," + Number(stat->max);
      } else {
        // Three empty cells, one each for min, mean and max, keep later columns under their
        // headers.
        row += ",,,";
      }
    }
    row += "\r\n";
    out << row;
  }
  return tier.buckets.size();
}
