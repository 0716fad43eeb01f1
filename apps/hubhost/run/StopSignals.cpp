#include "StopSignals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

StopFlag& Flag() {
  static StopFlag flag;
  return flag;
}

void RequestStop(int number) {
  if (stopSignal != 0) {
    // Asked twice: the default action, now.
    std::signal(number, SIG_DFL);
    std::raise(number);
    return;
  }
  stopSignal = number;
  Flag().Set();
}

}  // namespace

void StopOnSignals() {
  Flag();  // made before a signal can need it
  struct sigaction action {};
  action.sa_handler = RequestStop;  // no SA_RESTART: a blocked call returns
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal gone: a run from it stops as on SIGTERM, tidying up (a
  // history step leaves no partial file), rather than dying where it is.
  sigaction(SIGHUP, &action, nullptr);
}

bool StopRequested() { return stopSignal != 0; }

int StopSignalNumber() { return stopSignal; }

const StopFlag& StopSignalFlag() { return Flag(); }
