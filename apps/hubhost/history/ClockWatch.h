#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "history/HistoryClock.h"

// Watches the clock a record is stamped with: a board without a real-time
// clock starts at a wrong time, and NTP steps it later. Each reading says
// how far its time can be trusted (StoredClockMark bits): not synchronised
// by the kernel's word, before this program was built, or the first after
// a step of the wall clock against the monotonic one (more than a second).
// What it notices is said once: the clock's turning untrusted (the first
// time in the run), trusted again, and each step.
class ClockWatch {
 public:
  static constexpr std::int64_t kStepMs = 1000;

  // builtMs: when this program was built; a wall clock before it is wrong.
  ClockWatch(HistoryClock& clock, std::int64_t builtMs);

  struct Reading {
    std::int64_t wallMs = 0;
    std::int64_t steadyMs = 0;
    int marks = 0;
    std::optional<std::string> notice;  // one line, to be said
  };
  Reading Read();

 private:
  HistoryClock& clock_;
  const std::int64_t builtMs_;
  std::optional<std::int64_t> offsetMs_;  // wall less monotonic at the reading before
  bool untrusted_ = false;
  bool saidUntrusted_ = false;
};
