#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/seams/TimeText.h"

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

