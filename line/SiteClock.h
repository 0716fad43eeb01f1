#pragma once

#include <chrono>

// The time a site's scheduler goes by, and its way of waiting. Tests give it
// a clock they move themselves, so that they count requests against the
// backoff schedule instead of waiting for it.
class SiteClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SiteClock();
  virtual TimePoint Now() = 0;
  // Waits until `time`; may return early (an interrupted host stops waiting).
  virtual void SleepUntil(TimePoint time) = 0;
};

// The steady clock of the process.
class SteadySiteClock : public SiteClock {
 public:
  TimePoint Now() override;
  void SleepUntil(TimePoint time) override;
};
