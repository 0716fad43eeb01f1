#pragma once

#include "line/SiteClock.h"
#include "line/StopFlag.h"

// SIGINT, SIGTERM and SIGHUP. The first sets the stop that every wait of hubhost
// sees (a reply, the pause, --interval, a backed-off unit's wait, a TCP
// connect): no request goes out after it, the step under way ends and the
// steps after it are not run; standard output and error stop blocking on
// a pipe or socket nobody reads. A second one ends hubhost at once, as the
// first signal would (its exit status is the first's).
// `output` is the descriptor of hubhost's own output (standard output's,
// or its copy when the plug-in's lines go to a log).
void StopOnSignals(int output);
bool StopRequested();
// The number of the signal that asked for the stop; 0 when none did.
int StopSignalNumber();
const StopFlag& StopSignalFlag();

// The scheduler's clock in hubhost: the steady clock, and waits that a stop
// signal ends at once.
class InterruptibleClock : public SteadySiteClock {
 public:
  void SleepUntil(TimePoint time) override { StopSignalFlag().SleepUntil(time); }
};
