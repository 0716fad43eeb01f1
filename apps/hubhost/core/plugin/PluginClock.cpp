/*
 * Replaces the C library's `time` with one that a thread can set for itself, through a
 * thread-local value that PluginClock objects change and put back.
 */
#include "core/plugin/PluginClock.h"

#include <time.h>

namespace {

constexpr std::time_t kSystemTime = -1;
thread_local std::time_t setTime = kSystemTime;

}  // namespace

// Keeping the previous value lets these objects nest.
PluginClock::PluginClock(std::time_t seconds) : previous_(setTime) { setTime = seconds; }

PluginClock::~PluginClock() { setTime = previous_; }

extern "C" std::time_t time(std::time_t* out) {
  std::time_t now = setTime;
  if (now == kSystemTime) {
    timespec system {};
    // Calling `time` here would call this function again.
    clock_gettime(CLOCK_REALTIME, &system);
    now = system.tv_sec;
  }
  if (out != nullptr) *out = now;
  return now;
}
