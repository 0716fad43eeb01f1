#include "service/ServiceCapability.h"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/Site.h"

namespace {

// How long the manager is to wait for the next word of a start that tells
// its progress: well above the seconds between two of its steps (a step of
// the tier's build takes well under a second here, a few on a slow board
// with a busy card), short enough that a start that hangs after it is
// still caught soon. Added to TimeoutStartSec=, never taken from it.
constexpr long long kStartExtensionUs = 30LL * 1000 * 1000;

}  // namespace

void ServiceCapability::Open(const Options&, RunSeams& seams) {
  // A socket that cannot be reached (a NOTIFY_SOCKET left in a shell's
  // environment, a manager gone) is said once and the run goes on: the
  // notifications are the manager's help, not the site's work.
  try {
    socket_ = NotifySocket::FromEnvironment();
  } catch (const std::runtime_error& error) {
    std::cerr << "hubhost: " << error.what() << ": the service manager is not told of this run\n"
              << std::flush;
    return;
  }
  if (!socket_.Open()) return;
  seams.starting = [this](const std::string& text) {
    socket_.Send("EXTEND_TIMEOUT_USEC=" + std::to_string(kStartExtensionUs) + "\nSTATUS=" + text);
  };
}

void ServiceCapability::Start(RunStart& run) {
  if (!socket_.Open()) return;
  watch_ = std::make_unique<ServiceWatch>(socket_, std::chrono::microseconds(WatchdogMicroseconds()),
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
