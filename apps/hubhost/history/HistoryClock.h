#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The clocks the history stamps its records with, and whether the kernel
// keeps the wall clock synchronised. The system's by default; tests give
// their own, and never change the machine's clock.
class HistoryClock {
 public:
  virtual ~HistoryClock() = default;
  // The wall clock, ms since the epoch.
  virtual std::int64_t WallMs() = 0;
  // The monotonic clock, ms: it never steps.
  virtual std::int64_t SteadyMs() = 0;
  // False when the kernel says the wall clock is not synchronised
  // (adjtimex, STA_UNSYNC); true when it cannot tell.
  virtual bool Synchronised() = 0;
};

// The system's clocks.
class SystemClock : public HistoryClock {
 public:
  std::int64_t WallMs() override;
  std::int64_t SteadyMs() override;
  bool Synchronised() override;
};

// The system's clocks, moved as a file says, read at each reading: for
// tests of a whole run, which must never change the machine's clock. The
// file holds "OFFSET_MS SYNCHRONISED": the wall clock runs OFFSET_MS ahead
// of the system's (behind when negative), and the kernel's word is
// SYNCHRONISED (1 or 0). A file that cannot be read leaves the system's.
class FileClock : public SystemClock {
 public:
  explicit FileClock(std::string path) : path_(std::move(path)) {}
  std::int64_t WallMs() override;
  bool Synchronised() override;

 private:
  void ReadFile();
  std::string path_;
  std::int64_t offsetMs_ = 0;
  bool synchronised_ = true;
  bool read_ = false;
};

// The system's clocks; a FileClock when HUBHOST_CLOCK_FILE names a file.
std::unique_ptr<HistoryClock> MakeHistoryClock();
