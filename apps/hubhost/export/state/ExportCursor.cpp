/*
 * Keeps three ids per unit and a map of unanswered messages, from which Taken works out how far a
 * cursor may move.
 */
#include "export/state/ExportCursor.h"

#include <algorithm>
#include <limits>

void ExportCursor::Load(std::size_t unit, std::int64_t id) {
  acked_[unit] = id;
  sent_[unit] = id;
  best_[unit] = id;
}

void ExportCursor::RecordSent(int mid, std::size_t unit, std::int64_t id) {
  inFlight_[mid] = {unit, id, true};
  sent_[unit] = std::max(sent_[unit], id);
}

void ExportCursor::StateSent(int mid, std::size_t unit, std::int64_t coverId) {
  inFlight_[mid] = {unit, coverId, false};
}

bool ExportCursor::Taken(int mid) {
  const auto found = inFlight_.find(mid);
  // An id not recorded here, or forgotten by Rewind, moves nothing.
  if (found == inFlight_.end()) return false;
  const Pending taken = found->second;
  inFlight_.erase(found);
  best_[taken.unit] = std::max(best_[taken.unit], taken.id);
  // A record of the unit still unacknowledged holds the cursor below it.
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  for (const auto& [other, pending] : inFlight_) {
    if (pending.unit == taken.unit && pending.record) limit = std::min(limit, pending.id - 1);
  }
  // With the cursor at 4 and records 5, 6, 7 in flight, taking 7 leaves it at 4, then 5 moves it
  // to 5, then 6 to 7.
  const std::int64_t moved = std::min(best_[taken.unit], limit);
  if (moved <= acked_[taken.unit]) return false;
  acked_[taken.unit] = moved;
  return true;
}

void ExportCursor::Rewind() {
  inFlight_.clear();
  sent_ = acked_;
  best_ = acked_;
}
