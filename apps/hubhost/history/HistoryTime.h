#pragma once

#include <cstdint>
#include <limits>
#include <string>

// Times of the history as people give and read them: local time in
// ISO-8601 form, "2026-12-15T10:00:00" (the seconds may be left out, and
// the time of day with them: "2026-12-15" is its midnight), or whole
// seconds since the epoch, "1797328800".

// The records with fromMs <= time < toMs; every record by default.
struct HistoryRange {
  std::int64_t fromMs = std::numeric_limits<std::int64_t>::min();
  std::int64_t toMs = std::numeric_limits<std::int64_t>::max();
};

// Parses "FROM[:TO]" (either may be empty: from the first record, to the
// last); TO is taken whole, up to the end of its second (or minute, or
// day). Throws std::invalid_argument with a reason.
HistoryRange ParseHistoryRange(const std::string& text);

// Milliseconds since the epoch as local time, "2026-12-15T10:00:00.250";
// a time the system cannot turn into a date as its number, "ms 1234".
std::string LocalTimeText(std::int64_t timeMs);

// Whether a time lies in the years 1400 to 9999 (a day's margin at both
// ends for the time zone), the calendar the plug-in's dates cover.
bool InCalendarYears(std::int64_t timeMs);

// The system clock, in milliseconds since the epoch.
std::int64_t NowMs();
