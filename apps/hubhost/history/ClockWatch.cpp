/*
 * Turns each pair of clock readings into a time, trust marks and perhaps a notice. Read compares
 * with what the call before left in the members, so calls must not overlap. It takes no lock
 * itself; HistoryKeeper holds clockMutex_ around it.
 */
#include "history/ClockWatch.h"

#include <cstdio>
#include <cstdlib>

#include "core/seams/StoredRecords.h"
#include "core/seams/TimeText.h"

ClockWatch::ClockWatch(HistoryClock& clock, std::int64_t builtMs) : clock_(clock), builtMs_(builtMs) {}

ClockWatch::Reading ClockWatch::Read() {
  Reading reading;
  // WallMs comes first: a FileClock reloads its file there, and Synchronised answers from that
  // load.
  reading.wallMs = clock_.WallMs();
  reading.steadyMs = clock_.SteadyMs();
  std::string why;
  if (!clock_.Synchronised()) {
    reading.marks |= kClockUnsynchronised;
    why = "the kernel says it is not synchronised";
  }
  if (reading.wallMs < builtMs_) {
    reading.marks |= kClockBeforeBuild;
    why += std::string(why.empty() ? "" : ", and ") + "it is before this hubhost was built (" +
           LocalTimeText(builtMs_) + ")";
  }
  // The offset changes only when the wall clock moves against the monotonic one: 4000 before and
  // 6500 now differ by 2500, above kStepMs, and give "+2.5".
  const std::int64_t offset = reading.wallMs - reading.steadyMs;
  if (offsetMs_ && std::llabs(offset - *offsetMs_) > kStepMs) {
    reading.marks |= kClockStepped;
    char step[32];
    std::snprintf(step, sizeof step, "%+.1f", static_cast<double>(offset - *offsetMs_) / 1000);
    reading.notice = std::string("history: the clock stepped by ") + step +
                     " s; the record stored across it is marked";
  }
  // Kept at every reading, so one step marks one reading and slow drift does not add up.
  offsetMs_ = offset;
  const bool untrusted = (reading.marks & (kClockUnsynchronised | kClockBeforeBuild)) != 0;
  if (untrusted && !untrusted_ && !saidUntrusted_) {
    saidUntrusted_ = true;
    // A step noticed in the same reading keeps its line; HistoryKeeper::ReportFailures splits the
    // text at the newline.
    reading.notice = (reading.notice ? *reading.notice + "\n" : std::string()) +
                     "history: the clock is not to be trusted (" + why +
                     "): the records stored meanwhile are marked";
  } else if (!untrusted && untrusted_) {
    reading.notice = (reading.notice ? *reading.notice + "\n" : std::string()) +
                     "history: the clock is trusted again: records are no longer marked";
  }
  untrusted_ = untrusted;
  return reading;
}
