/*
 * Turns a unit's run of silent passes into the time before which it is not due, and reports only
 * changes between online and lost.
 */
#include "line/UnitHealth.h"

#include <algorithm>

std::chrono::milliseconds BackoffPolicy::DelayAfter(unsigned failures) const {
  if (!enabled || failures == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = std::min(initial, cap);
  // With 1 s and a cap of 60 s, failures 1, 2 and 3 give 1, 2 and 4 s, and 7 gives 60 s instead of
  // 64. Stopping at the cap keeps the doubling from overflowing.
  for (unsigned n = 1; n < failures && delay < cap; ++n) delay = std::min(delay * 2, cap);
  return delay;
}

UnitHealth::Change UnitHealth::PassCompleted() {
  silentPasses_ = 0;
  notBefore_ = TimePoint{};
  if (online_) return Change::None;
  online_ = true;
  return Change::Back;
}

UnitHealth::Change UnitHealth::PassFailed(bool silent, const std::string& reason, TimePoint now,
                                          const BackoffPolicy& policy) {
  reason_ = reason;
  // An answer ends the backoff, but a lost unit stays lost until PassCompleted.
  if (!silent) {
    silentPasses_ = 0;
    notBefore_ = TimePoint{};
    return Change::None;
  }
  ++silentPasses_;
  notBefore_ = now + policy.DelayAfter(silentPasses_);
  if (!online_) return Change::None;
  online_ = false;
  return Change::Lost;
}
