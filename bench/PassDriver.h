#pragma once

#include <array>
#include <ctime>
#include <streambuf>
#include <string>
#include <vector>

#include "device/PollPlan.h"
#include "device/tavik.h"

// A configured device driven pass after pass without a line: each pass is
// RefreshStatus and the 31 replies of the simulated unit's registers through
// process_payload, which ends in round completion. The device's clock moves
// one second per pass, so that every pass is a new one. The device's
// diagnostic lines go nowhere while the driver lives.
class PassDriver {
 public:
  enum class Mode {
    Dictionary,  // mode 1, the example dictionary and change-report settings
    Thresholds,  // mode 5, an upper limit on every analog point
    Other,       // mode 3: no configured checks
  };

  // `changing`: every register changes from one pass to the next, so that
  // every point of the snapshot is written again.
  explicit PassDriver(Mode mode, bool changing = false);
  ~PassDriver();

  void Pass();
  // The snapshot built for a new data time (the pass's other work left out).
  void RebuildSnapshot();
  // Code 801 into a buffer that fits.
  void SnapshotText();

  tavik& Device() { return device_; }

 private:

  using Replies = std::array<std::vector<std::uint16_t>, kPollPlan.size()>;
  // The simulated unit's registers, and the same with every word changed.
  static const Replies& UnitReplies(bool changed);
  static std::time_t Now();
  static std::time_t now_;

  bool changing_;
  unsigned long passes_ = 0;
  std::vector<char> text_;  // made by the first SnapshotText
  tavik device_;
};

// The labels of the points the snapshot holds as numbers.
std::vector<std::string> AnalogLabels();
