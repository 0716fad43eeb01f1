#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/HostApi.h"

// The host's last known state of each alarm, by signal id, for edge
// detection. Devices report their alarms in the same order every pass, so
// the book keeps its entries in the order they were first reported and
// expects each report at the entry after the last one: one comparison
// instead of a lookup. A report elsewhere is searched for from there on,
// which also makes skipped reports cheap. The entries are one small array,
// fitted to its size when a pass has added any: a device holds the book as
// long as it lives.
class HOST_API AlarmStateBook {
 public:
  // Records `state` for `id`; true when it differs from the last state (a
  // signal seen for the first time differs when it is active).
  bool Record(const std::string& id, bool state);
  // A pass ended: the next report starts the order again.
  void Rewind();

 private:
  struct Entry {
    std::string id;
    bool state;
  };
  // The entry of `id` at or after the cursor, else before it; size() if none.
  std::size_t Find(const std::string& id) const;

  std::vector<Entry> entries_;
  std::size_t cursor_ = 0;
};
