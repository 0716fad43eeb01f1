#pragma once

#include <condition_variable>
#include <mutex>

// Who goes first for the device's mutex_. The thread completing a pass takes
// it a few times per pass; the host may take it from other threads in a loop
// (the snapshot for a page that refreshes, an uploader, a settings reload).
// std::mutex promises no fairness: a thread that lets go and asks again at
// once wins almost every time, and on many cores a pass could wait for
// minutes. So a thread completing a pass is served first: a thread that is
// not, and asks while a pass waits, waits until the pass holds the lock. A
// pass therefore waits at most for the holders that were already in line.
// `make bench` measures the pass rate beside a thread asking for the
// snapshot in a loop.
class PassFirst {
 public:
  // While one lives, the calling thread is completing a pass. Nests.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // Takes `mutex` ahead of other threads on a thread in a Scope; elsewhere,
  // once no such thread waits for it. Every taker of `mutex` goes through
  // here, and none holds `mutex` while it asks (it is not recursive).
  std::unique_lock<std::mutex> Lock(std::mutex& mutex);

  // Whether a pass is waiting for the lock now: for tests that need to see
  // the order of takers.
  bool PassWaiting();

 private:
  std::mutex gate_;
  std::condition_variable noPassWaiting_;
  int passesWaiting_ = 0;
};
