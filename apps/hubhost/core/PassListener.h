#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "line/SiteClock.h"
#include "line/SiteScheduler.h"
#include "line/StopFlag.h"

class RunOutput;
class SiteUnits;

// What the plug-in reported to the host during one pass of a unit.
struct PassReports {
  std::vector<std::string> standing;  // alarms reported standing
  unsigned alarmReports = 0;
  unsigned analogChecks = 0;
  unsigned changeReports = 0;
};

// One completed or failed pass of a unit, as the session hands it on.
struct PassDone {
  SiteUnits& site;  // the unit's name and its snapshot on request
  const SiteScheduler& scheduler;  // its line's units (by their index on the line)
  SiteClock& clock;  // the line's
  RunOutput& output;  // where the run's events and lines go
  std::size_t unit;  // its index in the site
  unsigned long index;  // the unit's passes so far, this one included
  const SiteScheduler::Turn& turn;  // outcome, time taken, lost or back
  const PassReports& reports;

  // The unit as its line's scheduler keeps it: its health and counters.
  const SiteScheduler::Unit& Polled() const { return scheduler.Units()[turn.unit]; }
};

// Whoever takes what a run does: the event log, the human lines, the
// history, the watch screen. The session hands each of them every pass, in
// the order they were added, without knowing them by type. The calls come
// from the thread of the line that made the pass (or the thread that runs
// the steps), one at a time (OnRecord apart, below): the session
// serialises them, so a listener needs no lock of its own against them,
// only against threads of its own.
class PassListener {
 public:
  virtual ~PassListener() = default;

  virtual void OnPass(const PassDone& pass) = 0;
  // A step began polling: the first round is under way.
  virtual void OnPollingBegun() {}
  // A record the unit's device handed to the host (SaveDeviceHistory), on
  // the thread that polled or commanded it: one at a time, but not
  // serialised with the other calls, as the plug-in holds its device's lock
  // meanwhile (the history's takes the record into its writer's queue).
  virtual void OnRecord(std::size_t /*unit*/, const unsigned char* /*data*/, unsigned /*length*/) {}
  // The polling thread has nothing to do until `until` (the pause between
  // rounds): work that can wait may use the time, in steps short enough to
  // return by `until` and soon after `stop` is set. On a site of several
  // lines the pause is offered in short shares, since no other line's
  // passes are handed on meanwhile: a listener that returns well before
  // `until` is done with this pause.
  virtual void OnIdle(SiteClock::TimePoint /*until*/, const StopFlag& /*stop*/) {}
  // A step takes the terminal over (`taken`), or gives it back.
  virtual void OnScreen(bool /*taken*/) {}
  // The last step is done; false when what the listener kept failed (the
  // run then ends with status 1).
  virtual bool OnRunEnd() { return true; }
};
