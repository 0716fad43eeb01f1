#include "device/PassFirst.h"

#include <sched.h>

#include <chrono>

namespace {

// How deep the calling thread is in Scopes. A host callback made during a
// pass runs on the pass's thread, so it goes first too and never waits for
// the pass it runs in.
thread_local int passDepth = 0;

// How long a pass tries for the lock before it sleeps.
constexpr std::chrono::microseconds kSpinFor{200};

// The processors the calling thread may run on, read once per thread.
int ProcessorsOfThisThread() {
  thread_local const int processors = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }();
  return processors;
}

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
  // The holder's turn is short (the snapshot written as text, well under a
  // millisecond), and a thread put to sleep takes long to wake on a busy
  // machine: with another processor to run the holder, the pass tries for
  // a while before it sleeps. Never with one processor only, where the
  // holder could not go on meanwhile, and a pass thread of a higher
  // priority would keep it from ever letting go.
  if (ProcessorsOfThisThread() > 1) {
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    do {
      if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
    } while (std::chrono::steady_clock::now() < until);
  }
  return std::unique_lock<std::mutex>(mutex);
}

bool PassFirst::PassWaiting() {
  std::lock_guard<std::mutex> gate(gate_);
  return passesWaiting_ > 0;
}
