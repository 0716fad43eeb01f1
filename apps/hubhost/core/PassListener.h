#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "line/SiteClock.h"
#include "line/SiteScheduler.h"
#include "line/StopFlag.h"

class Site;

// What the plug-in reported to the host during one pass of a unit.
struct PassReports {
  std::vector<std::string> standing;  // alarms reported standing
  unsigned alarmReports = 0;
  unsigned analogChecks = 0;
  unsigned changeReports = 0;
};

// One completed or failed pass of a unit, as the session hands it on.
struct PassDone {
  Site& site;  // the unit's snapshot, its name and its line's counters on request
  std::size_t unit;  // its index in the site
  unsigned long index;  // the unit's passes so far, this one included
  const SiteScheduler::Turn& turn;  // outcome, time taken, lost or back
  const PassReports& reports;
};

// Whoever takes what a run does: the event log, the human lines, the
// history, the watch screen. The session hands each of them every pass, in
// the order they were added, without knowing them by type.
class PassListener {
 public:
  virtual ~PassListener() = default;

  virtual void OnPass(const PassDone& pass) = 0;
  // A record the unit's device handed to the host (SaveDeviceHistory).
  virtual void OnRecord(std::size_t /*unit*/, const unsigned char* /*data*/, unsigned /*length*/) {}
  // The polling thread has nothing to do until `until` (the pause between
  // rounds): work that can wait may use the time, in steps short enough to
  // return by `until` and soon after `stop` is set.
  virtual void OnIdle(SiteClock::TimePoint /*until*/, const StopFlag& /*stop*/) {}
  // A step takes the terminal over (`taken`), or gives it back.
  virtual void OnScreen(bool /*taken*/) {}
  // The last step is done; false when what the listener kept failed (the
  // run then ends with status 1).
  virtual bool OnRunEnd() { return true; }
};
