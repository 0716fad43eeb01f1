#pragma once

#include <future>
#include <mutex>

// Whether some thread holds `mutex`, asked from a thread of its own: a
// thread must not try_lock a mutex it may hold itself.
inline bool HeldByAnyThread(std::mutex& mutex) {
  return std::async(std::launch::async, [&mutex] {
           const bool free = mutex.try_lock();
           if (free) mutex.unlock();
           return !free;
         }).get();
}
