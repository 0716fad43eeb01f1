#pragma once

#include "host/SiteClock.h"

// Set by SIGINT and SIGTERM: pass=0 stops after the round under way.
void StopOnSignals();
bool StopRequested();

// The scheduler's clock in hubhost: the steady clock, and waits that a stop
// signal ends.
class InterruptibleClock : public SteadySiteClock {
 public:
  void SleepUntil(TimePoint time) override;
};
