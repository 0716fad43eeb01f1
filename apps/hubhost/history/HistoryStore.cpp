#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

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

namespace {

// The path as an SQLite URI ("file:" and the path, its '%', '?' and '#'
// escaped), so that query parameters can be added.
std::string FileUri(const std::string& path) {
  std::string uri = path.rfind("//", 0) == 0 ? "file://" : "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path, HistoryAccess access)
    : path_(path) {
  OpenFile(access);
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (access == HistoryAccess::Store) {
      // A file a former hubhost left in write-ahead-log mode is turned back
      // to a rollback journal here, its log written into it.
      sqlite3_stmt* mode = Prepare("PRAGMA journal_mode=DELETE");
      const bool rollback = sqlite3_step(mode) == SQLITE_ROW &&
                            sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)),
                                            "delete") == 0;
      sqlite3_finalize(mode);
      if (!rollback) Fail("cannot use a rollback journal");
      Execute("PRAGMA synchronous=FULL");
    }
    CreateOrCheckSchema(access);

    append_ = Prepare("INSERT INTO record (unit, data_id, time_ms, bytes) VALUES (?, ?, ?, ?)");
    latest_ = Prepare(
        "SELECT id, unit, data_id, time_ms, bytes FROM record WHERE unit = ? AND id < ?"
        " ORDER BY id DESC LIMIT 1");  // the last stored, whatever the clock did
    // A batch of a range: the records after the last one of the batch before.
    range_ = Prepare(
        "SELECT id, unit, data_id, time_ms, bytes FROM record"
        " WHERE unit = ? AND (time_ms, id) > (?, ?) AND time_ms < ? ORDER BY time_ms, id LIMIT ?");
    count_ = Prepare("SELECT count(*) FROM record WHERE unit = ? AND time_ms >= ? AND time_ms < ?");
    // Each unit's latest record stays, however old: it is what a restart
    // restores for a unit that has been silent for longer than the retention.
    prune_ = Prepare(
        "DELETE FROM record WHERE time_ms < ?"
        " AND id NOT IN (SELECT max(id) FROM record GROUP BY unit)");
    // The oldest stored first, whatever their times say (a clock may step).
    pruneOldest_ = Prepare(
        "DELETE FROM record WHERE id IN (SELECT id FROM record"
        " WHERE id NOT IN (SELECT max(id) FROM record GROUP BY unit) ORDER BY id LIMIT ?)");
    // By id, from the end of the table: the rows after a recent id, or the
    // last rows, are few, where the unit's index would visit all of its rows.
    after_ = Prepare(
        "SELECT id, unit, data_id, time_ms, bytes FROM record NOT INDEXED"
        " WHERE id > ? AND unit = ? ORDER BY id LIMIT ?");
    countAfter_ = Prepare(
        "SELECT count(*) FROM (SELECT 1 FROM record NOT INDEXED WHERE id > ? AND unit = ? LIMIT ?)");
    lastId_ = Prepare("SELECT id FROM record NOT INDEXED WHERE unit = ? ORDER BY id DESC LIMIT 1");
  } catch (...) {
    for (sqlite3_stmt* statement :
         {append_, latest_, range_, count_, prune_, pruneOldest_, after_, countAfter_, lastId_}) {
      sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
    throw;
  }
}

void HistoryStore::OpenFile(HistoryAccess access) {
  // SQLite would only say it is "unable to open database file".
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder)) {
    throw HistoryError(path_ + ": cannot open the history: no such folder " + folder.string());
  }
  if (std::filesystem::is_directory(path_)) {
    throw HistoryError(path_ + ": cannot open the history: a folder, not a file");
  }
  const bool store = access == HistoryAccess::Store;
  const int flags = store ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                          : SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  std::string name = store ? path_ : FileUri(path_) + "?mode=ro";
  int opened = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (opened == SQLITE_OK && !store) {
    // A file still in write-ahead-log mode (left so by an older hubhost)
    // needs the log's index: without a log beside the file (no program has
    // it open to write) and no right to make one, the file is whole by itself
    // and is read as a file that does not change.
    opened = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    // (Never with a journal beside it: the file may be half way through a
    // transaction that only a writer can roll back.)
    if (opened != SQLITE_OK && !Exists(path_ + "-wal") && !Exists(path_ + "-journal") &&
        Exists(path_)) {
      sqlite3_close(db_);
      db_ = nullptr;
      name = FileUri(path_) + "?immutable=1";
      opened = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    }
  }
  std::string reason;
  if (opened != SQLITE_OK) {
    // Without a handle there is no message but the code's.
    reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
  } else if (store && sqlite3_db_readonly(db_, "main") == 1) {
    // SQLite opens a file it may not write for reading alone.
    reason = "the file is read-only for this user";
  }
  if (reason.empty()) return;
  sqlite3_close(db_);
  db_ = nullptr;
  throw HistoryError(path_ + ": cannot open the history: " + reason);
}

void HistoryStore::CreateOrCheckSchema(HistoryAccess access) {
  const bool store = access == HistoryAccess::Store;
  // The schema, made once in the transaction that checks for it; the
  // transaction also proves at start that the file can be written.
  Execute(store ? "BEGIN IMMEDIATE" : "BEGIN");
  const int found = static_cast<int>(PragmaNumber("PRAGMA user_version"));
  const std::int64_t tableCount = PragmaNumber("SELECT count(*) FROM sqlite_schema");
  if (store && found == 0 && tableCount == 0) {
    Execute(kSchema);
    Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  } else if (found != kSchemaVersion) {
    Execute("ROLLBACK");
    throw HistoryError(path_ + ": not a history database of this hubhost (schema version " +
                       std::to_string(found) + ", expected " + std::to_string(kSchemaVersion) +
                       ")");
  }
  Execute("COMMIT");
}

std::int64_t HistoryStore::PragmaNumber(const char* sql) {
  sqlite3_stmt* statement = Prepare(sql);
  const int step = sqlite3_step(statement);
  const std::int64_t value = step == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  if (step != SQLITE_ROW) Fail("cannot read the history");
  return value;
}

HistoryStore::~HistoryStore() {
  for (sqlite3_stmt* statement :
       {append_, latest_, range_, count_, prune_, pruneOldest_, after_, countAfter_, lastId_}) {
    sqlite3_finalize(statement);
  }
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
  // Checked before every write: a record must never go into a file that
  // is no longer at the name, nor into a log that a file another program
  // put there would be read with.
  if (!AtItsName()) throw HistoryFileGone(GoneReason());
  Use use(append_);
  sqlite3_bind_text(append_, 1, record.unit.data(), static_cast<int>(record.unit.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(append_, 2, record.dataId);
  sqlite3_bind_int64(append_, 3, record.timeMs);
  sqlite3_bind_blob(append_, 4, record.bytes.data(), static_cast<int>(record.bytes.size()),
                    SQLITE_STATIC);
  // Outside a transaction the insert is a transaction of its own.
  if (sqlite3_step(append_) != SQLITE_DONE) {
    const std::string reason = sqlite3_errmsg(db_);
    // Deleted or moved during the write itself: SQLite then calls the file
    // read-only, and the reason is that the file went.
    if (!AtItsName()) throw HistoryFileGone(GoneReason());
    throw HistoryError(path_ + ": cannot store a record: " + reason);
  }
  record.id = sqlite3_last_insert_rowid(db_);
}

std::string HistoryStore::GoneReason() const {
  return path_ +
         ": the history file was deleted, moved or replaced: records are no longer stored "
         "(start hubhost again to store into a new file)";
}

bool HistoryStore::AtItsName() {
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
  return moved == 0;
}

std::optional<HistoryRecord> HistoryStore::Latest(const std::string& unit, std::int64_t beforeId) {
  Use use(latest_);
  sqlite3_bind_text(latest_, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  sqlite3_bind_int64(latest_, 2, beforeId);
  const int step = sqlite3_step(latest_);
  if (step == SQLITE_ROW) return ReadRow(latest_);
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return std::nullopt;
}

std::vector<HistoryRecord> HistoryStore::After(const std::string& unit, std::int64_t afterId, int limit) {
  Use use(after_);
  sqlite3_bind_int64(after_, 1, afterId);
  sqlite3_bind_text(after_, 2, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  sqlite3_bind_int(after_, 3, limit);
  std::vector<HistoryRecord> records;
  int step;
  while ((step = sqlite3_step(after_)) == SQLITE_ROW) records.push_back(ReadRow(after_));
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return records;
}

std::int64_t HistoryStore::CountAfter(const std::string& unit, std::int64_t afterId, std::int64_t limit) {
  Use use(countAfter_);
  sqlite3_bind_int64(countAfter_, 1, afterId);
  sqlite3_bind_text(countAfter_, 2, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  sqlite3_bind_int64(countAfter_, 3, limit);
  if (sqlite3_step(countAfter_) != SQLITE_ROW) Fail("cannot read the history");
  return sqlite3_column_int64(countAfter_, 0);
}

std::int64_t HistoryStore::LastId(const std::string& unit) {
  Use use(lastId_);
  sqlite3_bind_text(lastId_, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  const int step = sqlite3_step(lastId_);
  if (step == SQLITE_ROW) return sqlite3_column_int64(lastId_, 0);
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return 0;
}

std::int64_t HistoryStore::Count(const std::string& unit, std::int64_t fromMs, std::int64_t toMs) {
  Use use(count_);
  sqlite3_bind_text(count_, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
  sqlite3_bind_int64(count_, 2, fromMs);
  sqlite3_bind_int64(count_, 3, toMs);
  if (sqlite3_step(count_) != SQLITE_ROW) Fail("cannot read the history");
  return sqlite3_column_int64(count_, 0);
}

void HistoryStore::Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
                         const std::function<void(const HistoryRecord&)>& visit) {
  // A few thousand records are read in a few milliseconds: the writer of
  // another process waits at most that long for each batch.
  constexpr int kBatch = 2000;
  std::int64_t afterTime = fromMs;
  std::int64_t afterId = std::numeric_limits<std::int64_t>::min();
  std::vector<HistoryRecord> batch;
  do {
    batch.clear();
    {
      Use use(range_);
      sqlite3_bind_text(range_, 1, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
      sqlite3_bind_int64(range_, 2, afterTime);
      sqlite3_bind_int64(range_, 3, afterId);
      sqlite3_bind_int64(range_, 4, toMs);
      sqlite3_bind_int(range_, 5, kBatch);
      int step;
      while ((step = sqlite3_step(range_)) == SQLITE_ROW) batch.push_back(ReadRow(range_));
      if (step != SQLITE_DONE) Fail("cannot read the history");
    }  // the read transaction ends with the statement's reset
    for (const HistoryRecord& record : batch) visit(record);
    if (!batch.empty()) {
      afterTime = batch.back().timeMs;
      afterId = batch.back().id;
    }
  } while (batch.size() == static_cast<std::size_t>(kBatch));
}

int HistoryStore::Prune(std::int64_t beforeMs) {
  Use use(prune_);
  sqlite3_bind_int64(prune_, 1, beforeMs);
  if (sqlite3_step(prune_) != SQLITE_DONE) Fail("cannot prune the history");
  return sqlite3_changes(db_);
}

std::int64_t HistoryStore::UsedBytes() {
  return (PragmaNumber("PRAGMA page_count") - PragmaNumber("PRAGMA freelist_count")) *
         PragmaNumber("PRAGMA page_size");
}

int HistoryStore::PruneToSize(std::int64_t maxBytes) {
  // A batch at a time: the pages a batch frees are counted before the next.
  constexpr int kBatch = 64;
  int deleted = 0;
  while (UsedBytes() > maxBytes) {
    Use use(pruneOldest_);
    sqlite3_bind_int(pruneOldest_, 1, kBatch);
    if (sqlite3_step(pruneOldest_) != SQLITE_DONE) Fail("cannot prune the history");
    const int batch = sqlite3_changes(db_);
    if (batch == 0) break;  // only each unit's latest record is left
    deleted += batch;
  }
  return deleted;
}
