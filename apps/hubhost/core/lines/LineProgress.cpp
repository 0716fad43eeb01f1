/*
 * Holds a single deadline as an atomic tick count, which the marks store and Late compares with
 * the caller's time; the largest count stands for no deadline, as at the start.
 */
#include "core/lines/LineProgress.h"

#include <limits>

LineProgress::LineProgress(Clock::duration bound)
    : bound_(bound), deadline_(std::numeric_limits<Clock::rep>::max()) {}

void LineProgress::Working(Clock::time_point now) {
  deadline_.store((now + bound_).time_since_epoch().count(), std::memory_order_relaxed);
}

void LineProgress::Waiting(Clock::time_point until) {
  // A wait "until the end of time" owes nothing.
  const bool endless = until > Clock::time_point::max() - bound_;
  // Adding the bound to such a time would overflow.
  deadline_.store(endless ? std::numeric_limits<Clock::rep>::max()
                          : (until + bound_).time_since_epoch().count(),
                  std::memory_order_relaxed);
}

void LineProgress::Idle() {
  deadline_.store(std::numeric_limits<Clock::rep>::max(), std::memory_order_relaxed);
}

// With a bound of 5 s, Waiting(100 s) sets 105 s, so at 107 s this gives 2 s.
LineProgress::Clock::duration LineProgress::Late(Clock::time_point now) const {
  const Clock::rep deadline = deadline_.load(std::memory_order_relaxed);
  const Clock::rep at = now.time_since_epoch().count();
  return at > deadline ? Clock::duration(at - deadline) : Clock::duration::zero();
}
