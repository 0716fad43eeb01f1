#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A disk whose syncs the test holds, as a slow flash card's take long: while
// it is installed, every SQLite file opened afterwards syncs through it, and
// a sync waits while the test holds the syncs. Syncs go through at once
// until Hold.
class HeldSyncs {
 public:
  HeldSyncs();  // installs it as SQLite's default file system
  ~HeldSyncs();  // releases any held sync, and puts the default back
  HeldSyncs(const HeldSyncs&) = delete;
  HeldSyncs& operator=(const HeldSyncs&) = delete;

  void Hold();
  void Release();
  // Whether a sync waits for Release, waiting `bound` at most for one to.
  bool AwaitHeldSync(std::chrono::milliseconds bound);

  // What the file system's syncs call; not for tests.
  void Sync();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};
