#include "service/ServiceCapability.h"

#include <chrono>

#include "core/Site.h"

void ServiceCapability::Start(RunStart& run) {
  NotifySocket socket = NotifySocket::FromEnvironment();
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
