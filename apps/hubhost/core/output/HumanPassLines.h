#pragma once

#include "core/PassListener.h"

// A pass for people: its outcome, the plug-in's reports and the alarms
// standing, a unit lost or back, and when a silent unit is tried next.
class HumanPassLines : public PassListener {
 public:
  void OnPass(const PassDone& pass) override;
};
