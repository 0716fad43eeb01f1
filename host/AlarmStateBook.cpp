/*
 * Remembers the last state of each id and tells whether a new one differs. Ids are expected in the
 * same order each round: Record tries the entry at the cursor, Find searches onwards and wraps
 * round on a miss, and Rewind starts the next round.
 */
#include "host/AlarmStateBook.h"

#include <algorithm>

std::size_t AlarmStateBook::Find(const std::string& id) const {
  const auto matches = [&id](const Entry& entry) { return entry.id == id; };
  const auto from = entries_.begin() + static_cast<std::ptrdiff_t>(cursor_);
  auto found = std::find_if(from, entries_.end(), matches);
  if (found == entries_.end()) {
    found = std::find_if(entries_.begin(), from, matches);
    if (found == from) found = entries_.end();
  }
  return static_cast<std::size_t>(found - entries_.begin());
}

bool AlarmStateBook::Record(const std::string& id, bool state) {
  std::size_t at = cursor_;
  if (at >= entries_.size() || entries_[at].id != id) at = Find(id);
  if (at == entries_.size()) {
    // An unseen id counts as formerly false, so only a first true is a change.
    entries_.push_back({id, state});
    cursor_ = entries_.size();
    return state;
  }
  cursor_ = at + 1;
  Entry& entry = entries_[at];
  const bool changed = entry.state != state;
  entry.state = state;
  return changed;
}

void AlarmStateBook::Rewind() {
  cursor_ = 0;
  entries_.shrink_to_fit();
}
