#pragma once

#include <chrono>
#include <string>

// A scan's bar on standard error, when that is a terminal: the setting,
// the addresses asked of all, the units found. Redrawn at most five times
// a second; cleared before a line is written above it, and at the end.
class ScanProgress {
 public:
  ScanProgress(std::size_t total, bool shown);
  ~ScanProgress();
  ScanProgress(const ScanProgress&) = delete;
  ScanProgress& operator=(const ScanProgress&) = delete;

  void Update(const std::string& setting, std::size_t asked, std::size_t found);
  // Takes the bar away, so that a line may be written where it was.
  void Clear();

 private:
  std::size_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point nextDraw_{};
};

// The bar's line: "scan 9600 8N1 [#####     ] 37/247, 1 found", at most
// `columns` - 1 wide (the bar goes first, then the words are cut).
std::string ScanProgressLine(const std::string& setting, std::size_t asked, std::size_t total,
                             std::size_t found, int columns);
