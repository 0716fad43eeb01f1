/*
 * Loads and saves one record id per unit over its own SQLite connection. The constructor opens the
 * database and makes the table, so Load and Save can count on both. SQLite's failures leave as
 * HistoryError with the path and SQLite's message.
 */
#include "history/CursorTable.h"

#include <sqlite3.h>

#include "history/HistoryStore.h"

namespace {

// How long a save waits for another connection's lock: the polling thread
// saves, and tries again at its next pass.
constexpr int kBusyTimeoutMs = 200;

}  // namespace

CursorTable::CursorTable(const std::string& path) : path_(path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle, which has to be closed.
    sqlite3_close(db_);
    throw HistoryError(path + ": cannot open the history for the export: " + reason);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    Execute("PRAGMA synchronous=FULL");
    Execute("CREATE TABLE IF NOT EXISTS mqtt_cursor (unit TEXT PRIMARY KEY, record INTEGER NOT NULL)");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the connection is closed here.
    sqlite3_close(db_);
    throw;
  }
}

CursorTable::~CursorTable() { sqlite3_close(db_); }

void CursorTable::Fail(const std::string& what) const {
  throw HistoryError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void CursorTable::Execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("cannot keep the export's cursor");
}

std::optional<std::int64_t> CursorTable::Load(const std::string& unit) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT record FROM mqtt_cursor WHERE unit = ?", -1, &statement, nullptr) !=
      SQLITE_OK) {
    Fail("cannot read the export's cursor");
  }
  sqlite3_bind_text(statement, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  std::optional<std::int64_t> id;
  const int step = sqlite3_step(statement);
  // No row leaves id empty, which keeps a unit never saved apart from one saved at 0.
  if (step == SQLITE_ROW) id = sqlite3_column_int64(statement, 0);
  // Finalized before Fail can throw, or the statement would leak.
  sqlite3_finalize(statement);
  if (step != SQLITE_ROW && step != SQLITE_DONE) Fail("cannot read the export's cursor");
  return id;
}

void CursorTable::Save(const std::vector<std::pair<std::string, std::int64_t>>& cursors) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO mqtt_cursor (unit, record) VALUES (?, ?)", -1, &statement,
                         nullptr) != SQLITE_OK) {
    Fail("cannot keep the export's cursor");
  }
  // Takes the write lock before the first row, so another writer's lock is met here, with a wait
  // bounded by kBusyTimeoutMs, and not halfway through the units.
  bool ok = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const auto& [unit, id] : cursors) {
    if (!ok) break;
    sqlite3_bind_text(statement, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, id);
    ok = sqlite3_step(statement) == SQLITE_DONE;
    // A stepped statement must be reset before it can be bound again for the next unit.
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  // Read before the ROLLBACK, which would replace the message. The rollback leaves every cursor as
  // it was; if BEGIN itself failed there is nothing to undo, and its result is ignored.
  const std::string reason = sqlite3_errmsg(db_);
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  throw HistoryError(path_ + ": cannot keep the export's cursor: " + reason);
}
