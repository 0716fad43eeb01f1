#include "HistoryStore.h"

#include <sqlite3.h>

namespace {

// How long a statement waits for another connection's lock (another hubhost
// reading or writing the same file) before it fails.
constexpr int kBusyTimeoutMs = 5000;

const char kSchema[] =
    "CREATE TABLE record ("
    " id INTEGER PRIMARY KEY,"
    " unit TEXT NOT NULL,"
    " data_id INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL,"
    " bytes BLOB NOT NULL);"
    "CREATE INDEX record_unit_time ON record (unit, time_ms);"
    "CREATE INDEX record_time ON record (time_ms);";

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

HistoryRecord ReadRow(sqlite3_stmt* statement) {
  HistoryRecord record;
  record.id = sqlite3_column_int64(statement, 0);
  record.unit = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  record.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2));
  record.timeMs = sqlite3_column_int64(statement, 3);
  const void* blob = sqlite3_column_blob(statement, 4);
  const int size = sqlite3_column_bytes(statement, 4);
  if (blob != nullptr) record.bytes.assign(static_cast<const char*>(blob), static_cast<std::size_t>(size));
  return record;
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path) : path_(path) {
  const int opened = sqlite3_open_v2(path.c_str(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    // Without a handle there is no message but the code's.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError(path + ": cannot open the history: " + reason);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_stmt* mode = Prepare("PRAGMA journal_mode=WAL");
    const bool wal = sqlite3_step(mode) == SQLITE_ROW &&
                     sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)),
                                     "wal") == 0;
    sqlite3_finalize(mode);
    if (!wal) Fail("cannot use a write-ahead log");
    Execute("PRAGMA synchronous=NORMAL");

    // The schema, made once in the transaction that checks for it; the
    // transaction also proves at start that the file can be written.
    Execute("BEGIN IMMEDIATE");
    sqlite3_stmt* version = Prepare("PRAGMA user_version");
    const int found = sqlite3_step(version) == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
    sqlite3_finalize(version);
    sqlite3_stmt* tables = Prepare("SELECT count(*) FROM sqlite_schema");
    const int tableCount = sqlite3_step(tables) == SQLITE_ROW ? sqlite3_column_int(tables, 0) : -1;
    sqlite3_finalize(tables);
    if (found == 0 && tableCount == 0) {
      Execute(kSchema);
      Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    } else if (found != kSchemaVersion) {
      Execute("ROLLBACK");
      throw HistoryError(path + ": not a history database of this hubhost (schema version " +
                         std::to_string(found) + ", expected " +
                         std::to_string(kSchemaVersion) + ")");
    }
    Execute("COMMIT");

    append_ = Prepare("INSERT INTO record (unit, data_id, time_ms, bytes) VALUES (?, ?, ?, ?)");
    latest_ = Prepare(
        "SELECT id, unit, data_id, time_ms, bytes FROM record WHERE unit = ?"
        " ORDER BY id DESC LIMIT 1");  // the last stored, whatever the clock did
    range_ = Prepare(
        "SELECT id, unit, data_id, time_ms, bytes FROM record"
        " WHERE unit = ? AND time_ms >= ? AND time_ms < ? ORDER BY time_ms, id");
    // Each unit's latest record stays, however old: it is what a restart
    // restores for a unit that has been silent for longer than the retention.
    prune_ = Prepare(
        "DELETE FROM record WHERE time_ms < ?"
        " AND id NOT IN (SELECT max(id) FROM record GROUP BY unit)");
  } catch (...) {
    for (sqlite3_stmt* statement : {append_, latest_, range_, prune_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
    throw;
  }
}

HistoryStore::~HistoryStore() {
  for (sqlite3_stmt* statement : {append_, latest_, range_, prune_}) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void HistoryStore::Fail(const std::string& what) const {
  throw HistoryError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* HistoryStore::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    Fail("cannot open the history");
  }
  return statement;
}

void HistoryStore::Execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string reason = sqlite3_errmsg(db_);
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw HistoryError(path_ + ": cannot set up the history: " + reason);
  }
}

void HistoryStore::Append(HistoryRecord& record) {
  Use use(append_);
  sqlite3_bind_text(append_, 1, record.unit.data(), static_cast<int>(record.unit.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(append_, 2, record.dataId);
  sqlite3_bind_int64(append_, 3, record.timeMs);
  sqlite3_bind_blob(append_, 4, record.bytes.data(), static_cast<int>(record.bytes.size()),
                    SQLITE_STATIC);
  // Outside a transaction the insert is a transaction of its own.
  if (sqlite3_step(append_) != SQLITE_DONE) Fail("cannot store a record");
  record.id = sqlite3_last_insert_rowid(db_);
}

std::optional<HistoryRecord> HistoryStore::Latest(const std::string& unit) {
  Use use(latest_);
  sqlite3_bind_text(latest_, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  const int step = sqlite3_step(latest_);
  if (step == SQLITE_ROW) return ReadRow(latest_);
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return std::nullopt;
}

void HistoryStore::Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
                         const std::function<void(const HistoryRecord&)>& visit) {
  Use use(range_);
  sqlite3_bind_text(range_, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  sqlite3_bind_int64(range_, 2, fromMs);
  sqlite3_bind_int64(range_, 3, toMs);
  int step;
  while ((step = sqlite3_step(range_)) == SQLITE_ROW) visit(ReadRow(range_));
  if (step != SQLITE_DONE) Fail("cannot read the history");
}

int HistoryStore::Prune(std::int64_t beforeMs) {
  Use use(prune_);
  sqlite3_bind_int64(prune_, 1, beforeMs);
  if (sqlite3_step(prune_) != SQLITE_DONE) Fail("cannot prune the history");
  return sqlite3_changes(db_);
}
