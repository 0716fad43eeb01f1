#pragma once

#include <memory>

#include "core/Capability.h"
#include "service/ServiceWatch.h"

// hubhost as a service of systemd (Type=notify): when the service manager
// gives it a notification socket (NOTIFY_SOCKET), it is told when the site
// is polling, that every line's thread makes progress (WATCHDOG_USEC), the
// units up and lost, and the stop (see ServiceWatch). Without the socket it
// does nothing.
class ServiceCapability : public Capability {
 public:
  void Start(RunStart& run) override;
  void Begin() override;
  bool Finish() override;
  void Close() override;

 private:
  std::unique_ptr<ServiceWatch> watch_;
};
