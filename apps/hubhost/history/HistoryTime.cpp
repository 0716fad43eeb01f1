#include "history/HistoryTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <stdexcept>

namespace {

// A local time to the second, minute or day, or seconds since the epoch.
// Seconds since the epoch have nine digits or more (from 1973 on), so that a
// year or a date without dashes is not taken for a moment of 1970.
const char kTime[] = R"((\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?)?|(\d{9,12}))";

struct Parsed {
  std::int64_t seconds;  // the start of the time given
  std::int64_t end;      // the end of the second, minute or day given
};

Parsed ParseTime(const std::smatch& match, std::size_t first, const std::string& text) {
  if (match[first + 6].matched) {
    const std::int64_t seconds = std::stoll(match[first + 6].str());
    return {seconds, seconds + 1};
  }
  auto field = [&](std::size_t i) { return match[first + i].matched ? std::stoi(match[first + i].str()) : 0; };
  std::tm local{};
  local.tm_year = field(0) - 1900;
  local.tm_mon = field(1) - 1;
  local.tm_mday = field(2);
  local.tm_hour = field(3);
  local.tm_min = field(4);
  local.tm_sec = field(5);
  local.tm_isdst = -1;
  const std::tm asked = local;
  const std::time_t seconds = std::mktime(&local);
  // mktime carries days past the month's end and hours past the day's into
  // the next: a time it had to carry was not a time of the calendar.
  if (seconds == -1 || local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon ||
      local.tm_min != asked.tm_min || local.tm_sec != asked.tm_sec) {
    throw std::invalid_argument("\"" + text + "\" is not a time of the calendar");
  }
  if (match[first + 5].matched) return {seconds, seconds + 1};
  if (match[first + 3].matched) return {seconds, seconds + 60};
  // A day ends at the next midnight, which is not always 24 hours later.
  std::tm next = asked;
  next.tm_mday += 1;
  next.tm_hour = next.tm_min = next.tm_sec = 0;
  next.tm_isdst = -1;
  return {seconds, std::mktime(&next)};
}

}  // namespace

HistoryRange ParseHistoryRange(const std::string& text) {
  static const std::regex pattern(std::string("^(") + kTime + ")?(?::(" + kTime + ")?)?$");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) {
    throw std::invalid_argument("\"" + text +
                                "\" is not FROM[:TO] (local time 2026-12-15T10:00:00, or "
                                "seconds since the epoch)");
  }
  HistoryRange range;
  if (match[1].matched) range.fromMs = ParseTime(match, 2, text).seconds * 1000;
  if (match[9].matched) {
    const Parsed to = ParseTime(match, 10, text);
    range.toMs = to.end * 1000;
  }
  if (range.toMs <= range.fromMs) {
    throw std::invalid_argument("\"" + text + "\": the range ends before it starts");
  }
  return range;
}


