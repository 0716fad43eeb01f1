#pragma once

#include <atomic>
#include <chrono>

// A stop asked for from a signal handler, in a form that every wait of a
// line can see at once: a flag, and a descriptor that becomes readable when
// it is set, for poll() beside the line's own descriptor.
class StopFlag {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  StopFlag();
  ~StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  // Async-signal-safe: a flag and one write to a pipe.
  void Set() noexcept;
  bool IsSet() const noexcept { return set_.load(std::memory_order_relaxed); }
  // Readable once Set was called; for poll().
  int Descriptor() const { return pipe_[0]; }
  // Sleeps until `time` or the stop, whichever comes first; false when stopped.
  bool SleepUntil(TimePoint time) const;

 private:
  std::atomic<bool> set_{false};
  int pipe_[2] = {-1, -1};
};
