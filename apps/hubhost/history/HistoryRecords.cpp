/*
 * Pages through a unit's stored records by id: reads go to store_ by way of Reading, places
 * reached to a CursorTable on the same path.
 */
#include "history/HistoryRecords.h"

#include <utility>

// store_ is declared before path_, so it takes the path before the move empties it; keep that
// order.
HistoryRecords::HistoryRecords(std::string path, std::function<bool()> commitPending)
    : store_(path, HistoryAccess::Read), path_(std::move(path)), commitPending_(std::move(commitPending)) {
  store_.GiveUpWaiting();
}

template <typename Read>
auto HistoryRecords::Reading(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const HistoryBusy& e) {
    throw StoredRecordsBusy(e.what());
  }
}

CursorTable& HistoryRecords::Cursors() {
  // If making the table throws, cursors_ stays empty and the next call tries again.
  if (!cursors_) cursors_ = std::make_unique<CursorTable>(path_);
  return *cursors_;
}

std::vector<StoredRecord> HistoryRecords::After(const std::string& unit, std::int64_t afterId,
                                                int limit) {
  std::vector<StoredRecord> records;
  for (HistoryRecord& stored : Reading([&] { return store_.After(unit, afterId, limit); })) {
    records.push_back({stored.id, stored.timeMs, std::move(stored.bytes), stored.clock});
  }
  return records;
}

std::int64_t HistoryRecords::CountAfter(const std::string& unit, std::int64_t afterId,
                                        std::int64_t limit) {
  // Stops at the limit: 1000 records past afterId with a limit of 256 give 256.
  return Reading([&] { return store_.CountAfter(unit, afterId, limit); });
}

std::int64_t HistoryRecords::LastId(const std::string& unit) {
  // 0 when the unit has no records.
  return Reading([&] { return store_.LastId(unit); });
}

std::optional<std::int64_t> HistoryRecords::LoadPlace(const std::string& unit) {
  return Cursors().Load(unit);
}

void HistoryRecords::SavePlaces(const std::vector<std::pair<std::string, std::int64_t>>& places) {
  Cursors().Save(places);
}
