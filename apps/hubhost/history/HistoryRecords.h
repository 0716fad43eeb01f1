#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/seams/StoredRecords.h"
#include "history/CursorTable.h"
#include "history/HistoryStore.h"

// The records of the history a run stores, for whoever sends them on (the
// export's catch-up): read through a connection of their own that never
// waits for another program's lock (the polling thread reads them, and a
// pass must not wait out the busy timeout: StoredRecordsBusy instead), with
// the places reached kept in the history database's cursor table, which is
// opened (and made) only once a place is asked for.
class HistoryRecords : public StoredRecords {
 public:
  // `commitPending` commits the records the writer holds, briefly. Throws
  // HistoryError when the history cannot be opened for reading.
  HistoryRecords(std::string path, std::function<bool()> commitPending);

  // StoredRecords
  std::vector<StoredRecord> After(const std::string& unit, std::int64_t afterId,
                                  int limit) override;
  std::int64_t CountAfter(const std::string& unit, std::int64_t afterId,
                          std::int64_t limit) override;
  std::int64_t LastId(const std::string& unit) override;
  bool CommitPending() override { return commitPending_(); }
  std::optional<std::int64_t> LoadPlace(const std::string& unit) override;
  void SavePlaces(const std::vector<std::pair<std::string, std::int64_t>>& places) override;

 private:
  CursorTable& Cursors();
  // Runs a read, telling another program's lock apart.
  template <typename Read>
  auto Reading(Read read) -> decltype(read());

  HistoryStore store_;
  std::string path_;
  std::function<bool()> commitPending_;
  std::unique_ptr<CursorTable> cursors_;
};
