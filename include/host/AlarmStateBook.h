#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/HostApi.h"

// The host's last known state of each alarm, by signal id, for edge
// detection. Devices report their alarms in the same order every pass, so
// the book also remembers that order: the next report is usually the one
// after the last, found with one comparison instead of a lookup.
class HOST_API AlarmStateBook {
 public:
  // Records `state` for `id`; true when it differs from the last state (a
  // signal seen for the first time differs when it is active).
  bool Record(const std::string& id, bool state);
  // A pass ended: the next report starts the order again.
  void Rewind() { cursor_ = 0; }

 private:
  using Entry = std::pair<const std::string, bool>;
  std::unordered_map<std::string, bool> states_;
  std::vector<Entry*> order_;  // reports of the last pass, in order; nodes never move
  std::size_t cursor_ = 0;
};
