#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/HistoryTime.h"
#include "history/read/TrendChart.h"

// Charts and CSV of the long-term tier.

// A range drawn from the tier rather than from the records: longer than
// this (three days, some 260,000 records of a unit polled every second),
// the buckets of a minute; longer than kTierHourlyAfterMs, those of an hour.
constexpr std::int64_t kTierChartAfterMs = 3LL * 24 * 3600 * 1000;
constexpr std::int64_t kTierHourlyAfterMs = 10LL * 24 * 3600 * 1000;

// The tier's buckets that a chart of the range is drawn from: none when
// the range (bounded by the unit's hourly buckets) is three days or
// shorter, or the tier holds nothing of it; the minute's buckets up to ten
// days (the hour's when those of a minute no longer reach its start).
TierRange TierForChart(HistoryStore& store, const std::string& unit, const HistoryRange& range);

// A row per bucket (at the middle of its span): each label's mean, minimum
// and maximum (an alarm's: the share of the records it stood in), whether
// any alarm stood, the records' clock marks. Throws std::runtime_error for
// a label that is not one of the tier's points.
std::vector<TrendRow> TierTrendRows(const TierRange& tier, const std::vector<std::string>& labels);

// The tier's buckets as CSV (RFC 4180, UTF-8, CRLF), oldest first: time
// (the bucket's start, local time), clock (its records' marks), records,
// then for each analog point NAME.min, NAME.mean and NAME.max, and for
// each alarm NAME.share (of the bucket's records it stood in). Returns
// the rows written.
std::size_t WriteTierCsv(const TierRange& tier, std::ostream& out);
