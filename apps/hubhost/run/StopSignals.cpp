#include "StopSignals.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}  // namespace

void StopOnSignals() {
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
}

bool StopRequested() { return stopRequested != 0; }

void InterruptibleClock::SleepUntil(TimePoint time) {
  while (!stopRequested && Now() < time) {
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(time - Now(), std::chrono::milliseconds(100)));
  }
}
