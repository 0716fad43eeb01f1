#include "device/PassFirst.h"

#include <thread>

namespace {

// How deep the calling thread is in Scopes. A host callback made during a
// pass runs on the pass's thread, so it goes first too and never waits for
// the pass it runs in.
thread_local int passDepth = 0;

}  // namespace

PassFirst::Scope::Scope() { ++passDepth; }

PassFirst::Scope::~Scope() { --passDepth; }

std::unique_lock<std::mutex> PassFirst::Lock(std::mutex& mutex) {
  if (passDepth == 0) {
    {
      std::unique_lock<std::mutex> gate(gate_);
      noPassWaiting_.wait(gate, [this] { return passesWaiting_ == 0; });
    }
    return std::unique_lock<std::mutex>(mutex);
  }
  // In line until the lock is taken.
  struct InLine {
    explicit InLine(PassFirst& first) : first(first) {
      std::lock_guard<std::mutex> gate(first.gate_);
      ++first.passesWaiting_;
    }
    ~InLine() {
      std::lock_guard<std::mutex> gate(first.gate_);
      if (--first.passesWaiting_ == 0) first.noPassWaiting_.notify_all();
    }
    PassFirst& first;
  } inLine(*this);
  // A pass waits at most for the holder it found, whose turn is short (the
  // snapshot written as text); it gives way by yielding rather than by
  // sleeping, since being woken again can take longer than the wait itself.
  while (!mutex.try_lock()) std::this_thread::yield();
  return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

bool PassFirst::PassWaiting() {
  std::lock_guard<std::mutex> gate(gate_);
  return passesWaiting_ > 0;
}
