#pragma once

#include <memory>

#include "core/Capability.h"
#include "service/ServiceWatch.h"

// hubhost as a service of systemd (Type=notify): when the service manager
// gives it a notification socket (NOTIFY_SOCKET), it is told how long
// set-up work goes on (the seam `starting`: EXTEND_TIMEOUT_USEC= and
// STATUS=, so that a start past TimeoutStartSec= that makes progress is
// not killed), when the site is polling, that every line's thread makes
// progress (WATCHDOG_USEC), the units up and lost, and the stop (see
// ServiceWatch). Without the socket it does nothing. Given first to the
// core, so that it is open before the capabilities that do such work.
class ServiceCapability : public Capability {
 public:
  void Open(const Options& options, RunSeams& seams) override;
  void Start(RunStart& run) override;
  void Begin() override;
  bool Finish() override;
  void Close() override;

 private:
  NotifySocket socket_;
  std::unique_ptr<ServiceWatch> watch_;
};
