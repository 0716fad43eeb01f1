#include "service/ServiceCapability.h"

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "core/Site.h"

void ServiceCapability::Start(RunStart& run) {
  // A socket that cannot be reached (a NOTIFY_SOCKET left in a shell's
  // environment, a manager gone) is said once and the run goes on: the
  // notifications are the manager's help, not the site's work.
  NotifySocket socket;
  try {
    socket = NotifySocket::FromEnvironment();
  } catch (const std::runtime_error& error) {
    std::cerr << "hubhost: " << error.what() << ": the service manager is not told of this run\n"
              << std::flush;
    return;
  }
  if (!socket.Open()) return;
  watch_ = std::make_unique<ServiceWatch>(std::move(socket),
                                          std::chrono::microseconds(WatchdogMicroseconds()),
                                          run.site, run.site);
  run.site.AddListener(*watch_);
}

void ServiceCapability::Begin() {
  if (watch_) watch_->Begin();
}

bool ServiceCapability::Finish() {
  if (watch_) watch_->End();
  return true;
}

void ServiceCapability::Close() { watch_.reset(); }
