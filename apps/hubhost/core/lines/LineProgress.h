#pragma once

#include <atomic>
#include <chrono>

// How a line's thread stands, for a watchdog on another thread: it owes
// word of itself by a deadline, which each thing it does moves on. Working
// (a request on the line, the plug-in's work, the hand-off to the
// listeners), the deadline is its bound from now; waiting until a time (the
// pause between rounds, a backed-off unit's turn), that time and its bound
// after it; not polling, it owes nothing.
class LineProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // `bound`: the longest the thread may work between two marks.
  explicit LineProgress(Clock::duration bound);

  void Working(Clock::time_point now);
  void Waiting(Clock::time_point until);
  void Idle();

  // How far past its deadline the line is at `now`; zero when on time.
  // Any thread.
  Clock::duration Late(Clock::time_point now) const;
  Clock::duration Bound() const { return bound_; }

 private:
  const Clock::duration bound_;
  std::atomic<Clock::rep> deadline_;  // since the clock's epoch
};
