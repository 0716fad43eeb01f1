#pragma once

#include "host/Provider.h"

// Factory base for devices that sit on a serial port.
class HOST_API HubSPDeviceProvider : public Provider {
 public:
  ~HubSPDeviceProvider() override;
};
