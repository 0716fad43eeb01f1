#pragma once

// What the store's files share: a statement's use, and a record's row.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "history/HistoryStore.h"

namespace history_rows {

// Resets a prepared statement for its next use, whatever way this use ends.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// A row of segmentRows_: id, data_id, time_ms, bytes, form, clock.
struct Row {
  HistoryRecord record;
  bool whole = true;
};

inline Row ReadRow(sqlite3_stmt* statement) {
  Row row;
  row.record.id = sqlite3_column_int64(statement, 0);
  row.record.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1));
  row.record.timeMs = sqlite3_column_int64(statement, 2);
  const void* blob = sqlite3_column_blob(statement, 3);
  const int size = sqlite3_column_bytes(statement, 3);
  if (blob != nullptr) row.record.bytes.assign(static_cast<const char*>(blob), static_cast<std::size_t>(size));
  row.whole = sqlite3_column_int(statement, 4) == 0;
  row.record.clock = sqlite3_column_int(statement, 5);
  return row;
}

inline void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

inline bool EarlierInTime(const HistoryRecord& a, const HistoryRecord& b) {
  return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : a.id < b.id;
}

}  // namespace history_rows
