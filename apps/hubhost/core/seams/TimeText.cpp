#include "core/seams/TimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// `timeMs` as "%Y-%m-%dT%H:%M:%S.mmm" of the calendar `convert` gives
// (localtime_r or gmtime_r), then `suffix`. Rounded down, without an
// overflow at the lowest time: the remainder is moved into range instead
// of multiplying the seconds back.
std::string TimeText(std::int64_t timeMs, std::tm* (*convert)(const std::time_t*, std::tm*),
                     const char* suffix) {
  std::int64_t seconds = timeMs / 1000;
  std::int64_t remainder = timeMs % 1000;
  if (remainder < 0) {
    remainder += 1000;
    seconds -= 1;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[64];
  if (convert(&time, &parts) == nullptr) return "ms " + std::to_string(timeMs);
  const std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  if (used == 0) return "ms " + std::to_string(timeMs);
  std::snprintf(text + used, sizeof text - used, ".%03d%s", static_cast<int>(remainder), suffix);
  return text;
}

}  // namespace

std::string LocalTimeText(std::int64_t timeMs) { return TimeText(timeMs, &localtime_r, ""); }

std::string UtcTimeText(std::int64_t timeMs) { return TimeText(timeMs, &gmtime_r, "Z"); }

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
