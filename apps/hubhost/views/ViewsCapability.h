#pragma once

#include "core/Capability.h"

// The views as a capability of hubhost: show (the snapshot for people, as
// wide as hubhost's output) and watch (the site live, full screen).
class ViewsCapability : public Capability {
 public:
  // Capability
  void AddSteps(StepTable& table) override;
  void Prepare(const Options& options) override;
  void Start(RunStart& run) override;

 private:
  int showColumns_ = 0;  // read by show when it runs
};
