#include "host/AlarmStateBook.h"

bool AlarmStateBook::Record(const std::string& id, bool state) {
  Entry* entry = nullptr;
  bool seen = true;
  if (cursor_ < order_.size() && order_[cursor_]->first == id) {
    entry = order_[cursor_];
  } else {
    const auto [found, inserted] = states_.try_emplace(id, false);
    seen = !inserted;
    entry = &*found;
    // The order changed here: what follows is learnt again.
    order_.resize(cursor_);
    order_.push_back(entry);
  }
  ++cursor_;
  const bool changed = seen ? entry->second != state : state;
  entry->second = state;
  return changed;
}
