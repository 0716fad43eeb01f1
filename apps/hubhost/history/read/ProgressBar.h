#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The line of a bar for a terminal `columns` wide, never wider than the
// terminal less its last column: the bar narrows, and below a few columns
// of bar goes, the words cut at the edge.
std::string ProgressLine(const std::string& what, std::int64_t done, std::int64_t total,
                         double secondsLeft, int columns);

// A bar on standard error for a long task, when standard error is a
// terminal: shown only once the task has taken two seconds, redrawn at most
// five times a second to the terminal's width at that moment, and wiped
// when the task ends.
class ProgressBar {
 public:
  // `shown` false: the bar never shows (not a terminal, or watch owns it).
  ProgressBar(std::string what, std::int64_t total, bool shown);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(std::int64_t done);

 private:
  std::string what_;
  std::int64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point nextDraw_;
};
