#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

// The export's cursors (ExportCursor) in the history database, in a table
// of their own, mqtt_cursor (unit, record), made when missing; the
// history's own tables are not touched. One connection, for the polling
// thread. A database another program keeps locked fails a save at once
// (it is tried again later), rather than holding the polling.
class CursorTable {
 public:
  // Throws HistoryError.
  explicit CursorTable(const std::string& path);
  ~CursorTable();
  CursorTable(const CursorTable&) = delete;
  CursorTable& operator=(const CursorTable&) = delete;

  std::optional<std::int64_t> Load(const std::string& unit);
  // Every unit's cursor, in one transaction. Throws HistoryError.
  void Save(const std::vector<std::pair<std::string, std::int64_t>>& cursors);

 private:
  [[noreturn]] void Fail(const std::string& what) const;
  void Execute(const char* sql);

  std::string path_;
  sqlite3* db_ = nullptr;
};
