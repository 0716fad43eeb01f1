#pragma once

#include <cstdint>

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
