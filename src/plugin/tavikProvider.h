#pragma once

#include "host/HubSPDeviceProvider.h"

// The plug-in's device factory: every create() is a new, unconfigured unit.
class tavikProvider : public HubSPDeviceProvider {
 public:
  ~tavikProvider() override;
  // A new tavik; the caller owns it.
  VDeviceInterface* create() const override;
};
