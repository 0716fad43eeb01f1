#pragma once

#include <cstdint>
#include <string>

// Times in milliseconds since the epoch as hubhost writes them: the
// history's local times and the export's UTC times alike.

// Local time, "2026-12-15T10:00:00.250"; a time the system cannot turn into
// a date as its number, "ms 1234".
std::string LocalTimeText(std::int64_t timeMs);

// UTC, "2026-12-15T09:00:00.250Z"; "ms 1234" as above.
std::string UtcTimeText(std::int64_t timeMs);

// The system clock, in milliseconds since the epoch.
std::int64_t NowMs();
