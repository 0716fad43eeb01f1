#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// Sleeps until `due`, but no longer once `stop` is set: a late reply or a
// long frame at a slow rate waits for seconds, and a stop asked for in that
// wait must not. False when the wait ended for a stop.
inline bool SleepUnlessStopped(std::chrono::steady_clock::time_point due,
                               const std::atomic<bool>& stop) {
  constexpr std::chrono::milliseconds kLookEvery{20};
  while (!stop) {
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLookEvery));
  }
  return false;
}
