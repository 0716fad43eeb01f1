#pragma once

#include "host/HostApi.h"

class VDeviceInterface;

// Root of every device factory a plug-in hands to the host.
class HOST_API Provider {
 public:
  virtual ~Provider();
  // Returns a new, unconfigured device; the caller owns it.
  virtual VDeviceInterface* create() const = 0;
};
