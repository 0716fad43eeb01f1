#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/read/DecodedRange.h"

// One record's points of a chart, or one bucket's of the long-term tier.
struct TrendRow {
  std::int64_t timeMs = 0;
  std::vector<double> values;  // one per label, NaN where the snapshot has no number; a bucket's mean
  bool alarmStanding = false;   // any alarm of the record's "AlertArray" (of the bucket's records)
  int clock = 0;                // the record's clock marks (any of the bucket's records')
  // A bucket's minimum and maximum per label; empty for a record.
  std::vector<double> mins{};
  std::vector<double> maxs{};
};

// Whether a text holds a control character (below 0x20, or 0x7F), which no
// label or chart file name in a gnuplot script may hold.
bool HasControlCharacter(const std::string& text);

// The gnuplot terminal for a chart file, by its extension: ".svg" or
// ".png". Throws std::invalid_argument for any other.
std::string TrendTerminal(const std::string& outPath);

// The points `labels` of the records. Throws std::runtime_error when the
// range holds no record, or the first record's snapshot has no such member
// or no number under it.
std::vector<TrendRow> CollectTrend(DecodedRange& records, const std::vector<std::string>& labels);

// The gnuplot script that draws `rows` into `outPath`: the data inline (a
// datablock, one line per row, local time first), a time axis, one line per
// label titled with it, broken where the records have a gap (a step of
// more than three times the usual one), and the spans in which an alarm
// stood shaded (from a record with an alarm standing to the next record).
// A single record is a point on two minutes of axis. Rows of the tier
// (with mins and maxs) draw each label's band from minimum to maximum under
// its mean. Rows whose time cannot be trusted (clock marks) are marked by a
// glyph on a row under the lines, "clock not trusted" in the legend.
std::string TrendScript(const std::vector<std::string>& labels,
                        const std::vector<TrendRow>& rows, const std::string& outPath);

// For a PNG with labels that are not ASCII: throws std::runtime_error
// naming the font packages when fontconfig knows no Chinese font (cairo
// would draw each character as a box).
void CheckPngFont(const std::vector<std::string>& labels, const std::string& outPath);

// Runs gnuplot with the script through a pipe, its messages kept from
// standard error. Throws std::runtime_error when gnuplot is missing or
// fails (with its last message), or left `outPath` cut short (a full disk).
void DrawTrend(const std::string& script, const std::string& outPath);
