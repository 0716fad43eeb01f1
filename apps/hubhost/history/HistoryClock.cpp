#include "history/HistoryClock.h"

#include <sys/timex.h>

#include <chrono>

#include "core/seams/TimeText.h"

std::int64_t SystemClock::WallMs() { return NowMs(); }

std::int64_t SystemClock::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SystemClock::Synchronised() {
  // Mode 0 reads and changes nothing, and needs no privilege.
  struct timex state {};
  if (adjtimex(&state) == -1) return true;
  return (state.status & STA_UNSYNC) == 0;
}
