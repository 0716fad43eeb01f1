#pragma once

#include "core/PassListener.h"

// A pass for people: its outcome, the plug-in's reports and the alarms
// standing, a unit lost or back, and when a silent unit is tried next.
// `onlyChanges`: nothing of a pass that completed and changed no unit's
// health, for a journal that keeps months.
class HumanPassLines : public PassListener {
 public:
  explicit HumanPassLines(bool onlyChanges) : onlyChanges_(onlyChanges) {}
  void OnPass(const PassDone& pass) override;

 private:
  const bool onlyChanges_;
};
