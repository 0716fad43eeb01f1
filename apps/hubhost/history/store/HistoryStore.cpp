#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "history/store/FormatConversion.h"
#include "history/store/RecordDelta.h"
#include "history/store/StoreRows.h"

using namespace history_rows;

// Each segment's records are the unit's records with first_id <= id <=
// last_id; min_time and max_time bound their times; all of them share the
// clock marks in clock.
const char HistoryStore::kSegmentSchema[] =
    "CREATE TABLE segment ("
    " first_id INTEGER PRIMARY KEY,"
    " unit TEXT NOT NULL,"
    " last_id INTEGER NOT NULL,"
    " count INTEGER NOT NULL,"
    " min_time INTEGER NOT NULL,"
    " max_time INTEGER NOT NULL,"
    " clock INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX segment_unit ON segment (unit);"
    "CREATE INDEX segment_time ON segment (min_time);"
    // The few segments of a time that says nothing of their age.
    "CREATE INDEX segment_meaningless ON segment (first_id) WHERE (clock & 6) <> 0;";
static_assert(kClockTimeMeaningless == 6, "the partial index segment_meaningless names the marks");

namespace {

// How long a statement waits for another connection's lock (another hubhost
// reading or writing the same file) before it fails.
constexpr int kBusyTimeoutMs = 5000;

// Format 2. A record's form is 0 when its bytes are whole, 1 when they are
// its change from the whole record before it in its segment; clock holds
// its StoredClockMark bits. The columns are format 1's with form and clock
// added, so that converting adds two columns.
const char kSchema[] =
    "CREATE TABLE record ("
    " id INTEGER PRIMARY KEY,"
    " unit TEXT NOT NULL,"
    " data_id INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL,"
    " bytes BLOB NOT NULL,"
    " form INTEGER NOT NULL DEFAULT 0,"
    " clock INTEGER NOT NULL DEFAULT 0);";

// The long-term tier, beside the records: each unit's points by index, per
// unit the last record id up to which each level's buckets in the file hold
// every record, and a row per bucket (level: its
// length in ms) whose stats blob holds every point's figures. A rowid table
// with an index rather than one without rowid: a bucket's blob of a few
// hundred bytes stays on its 1 KiB page instead of overflowing.
const char kTier[] =
    "CREATE TABLE IF NOT EXISTS tier_point ("
    " unit TEXT NOT NULL, idx INTEGER NOT NULL, name TEXT NOT NULL, alarm INTEGER NOT NULL,"
    " PRIMARY KEY (unit, idx)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS tier_unit (unit TEXT PRIMARY KEY, minute_id INTEGER NOT NULL,"
    " hour_id INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS tier ("
    " unit TEXT NOT NULL, level INTEGER NOT NULL, start_ms INTEGER NOT NULL,"
    " records INTEGER NOT NULL, clock INTEGER NOT NULL, stats BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS tier_bucket ON tier (unit, level, start_ms);";

// A history of format 1 read by a user who may not convert it: seen as one
// of format 2 through a view and a segment table in memory.
const char kFormat1AsFormat2[] =
    "PRAGMA temp_store=MEMORY;"
    "CREATE TEMP VIEW record AS"
    " SELECT id, unit, data_id, time_ms, bytes, 0 AS form, 0 AS clock FROM main.record;"
    "CREATE TEMP TABLE segment (first_id INTEGER PRIMARY KEY, unit TEXT NOT NULL,"
    " last_id INTEGER NOT NULL, count INTEGER NOT NULL, min_time INTEGER NOT NULL,"
    " max_time INTEGER NOT NULL, clock INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX temp.segment_unit ON segment (unit);";

// A history whose conversion from format 1 was left unfinished (a kill, a
// full disk), read by a user who may not go on with it: its segments, and
// the records not yet converted as segments of one.
std::string UnfinishedAsFormat2() {
  return std::string("CREATE TEMP VIEW segment AS"
                     " SELECT first_id, unit, last_id, count, min_time, max_time, clock FROM main.segment"
                     " UNION ALL ") +
         FormatConversion::kUnconverted;
}

// New files take pages of 1 KiB: a commit writes each page it changes (and
// its journal a copy), and a small page is a small write.
constexpr int kPageSize = 1024;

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

HistoryStore::HistoryStore(const std::string& path, HistoryAccess access, const StartProgress& starting)
    : path_(path) {
  OpenFile(access);
  try {
    const bool store = access == HistoryAccess::Store;
    if (store) {
      // A file a former hubhost left in write-ahead-log mode is turned back
      // to a rollback journal here, its log written into it.
      sqlite3_stmt* mode = Prepare("PRAGMA journal_mode=DELETE");
      const bool rollback = sqlite3_step(mode) == SQLITE_ROW &&
                            sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)),
                                            "delete") == 0;
      sqlite3_finalize(mode);
      if (!rollback) Fail("cannot use a rollback journal");
      Execute("PRAGMA synchronous=FULL");
      // Debian's SQLite zeroes what is deleted, pages that would not be
      // written otherwise too: pruning would write the flash for nothing
      // (the records are no secret). FAST zeroes only what is written anyway.
      Execute("PRAGMA secure_delete=FAST");
    }
    CreateOrCheckSchema(access, starting);
    hasTier_ = PragmaNumber("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'tier'") > 0;

    const char* kSegmentColumns = "SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment";
    auto prepare = [this](const std::string& sql) {
      statements_.push_back(Prepare(sql.c_str()));
      return statements_.back();
    };
    segmentRows_ = prepare(
        "SELECT id, data_id, time_ms, bytes, form, clock FROM record"
        " WHERE id BETWEEN ?1 AND ?2 AND unit = ?3 ORDER BY id");
    segmentAt_ = prepare(std::string(kSegmentColumns) +
                         " WHERE unit = ?1 AND first_id <= ?2 ORDER BY first_id DESC LIMIT 1");
    segmentsFrom_ = prepare(std::string(kSegmentColumns) +
                            " WHERE unit = ?1 AND first_id >= ?2 ORDER BY first_id LIMIT ?3");
    segmentsIn_ = prepare(std::string(kSegmentColumns) +
                          " WHERE unit = ?1 AND max_time >= ?2 AND min_time < ?3 ORDER BY min_time, first_id");
    countIn_ = prepare(
        "SELECT count(*) FROM record WHERE id BETWEEN ?1 AND ?2 AND unit = ?3"
        " AND time_ms >= ?4 AND time_ms < ?5");
    countAfter_ = prepare("SELECT count(*) FROM record WHERE id > ?1 AND id <= ?2 AND unit = ?3");
    lastId_ = prepare("SELECT last_id FROM segment WHERE unit = ?1 ORDER BY first_id DESC LIMIT 1");
    if (store) {
      insert_ = prepare(
          "INSERT INTO record (unit, data_id, time_ms, bytes, form, clock) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      newSegment_ = prepare(
          "INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time, clock)"
          " VALUES (?1, ?2, ?1, 1, ?3, ?3, ?4)");
      growSegment_ = prepare(
          "UPDATE segment SET last_id = ?2, count = count + 1, min_time = min(min_time, ?3),"
          " max_time = max(max_time, ?3) WHERE first_id = ?1");
      // Any unit's segments with records older than a time, with the unit.
      // Each part through its index (Prune puts them in the order of storing).
      segmentsBefore_ = prepare(
          "SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment"
          " WHERE min_time < ?1"
          " UNION ALL SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment"
          " WHERE (clock & 6) <> 0 AND +min_time >= ?1");
      nextTrusted_ = prepare(
          "SELECT min_time FROM segment WHERE unit = ?1 AND first_id > ?2 AND (clock & 6) = 0"
          " ORDER BY first_id LIMIT 1");
      segmentsUpTo_ = prepare(
          "SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment"
          " WHERE first_id <= ?1 ORDER BY first_id");
      // The oldest stored first, whatever their times say (a clock may
      // step); a unit's last segment, which holds its latest record, stays.
      oldestSegment_ = prepare(
          "SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment AS s"
          " WHERE first_id < (SELECT max(first_id) FROM segment WHERE unit = s.unit)"
          " ORDER BY first_id LIMIT 1");
      lastSegments_ = prepare(
          "SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment AS s"
          " WHERE count > 1 AND first_id = (SELECT max(first_id) FROM segment WHERE unit = s.unit)");
      deleteRow_ = prepare("DELETE FROM record WHERE id = ?1");
      deleteRows_ = prepare("DELETE FROM record WHERE id BETWEEN ?1 AND ?2 AND unit = ?3");
      updateRow_ = prepare("UPDATE record SET bytes = ?2, form = ?3 WHERE id = ?1");
      deleteSegment_ = prepare("DELETE FROM segment WHERE first_id = ?1");
      updateSegment_ = prepare(
          "UPDATE segment SET first_id = ?2, last_id = ?3, count = ?4, min_time = ?5, max_time = ?6"
          " WHERE first_id = ?1");
    }
    if (hasTier_) PrepareTier();
  } catch (...) {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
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
  // Waits for a writer's commit from the first statement on, the probe below too.
  if (opened == SQLITE_OK) sqlite3_busy_handler(db_, &HistoryStore::WaitForLock, this);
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

void HistoryStore::CreateOrCheckSchema(HistoryAccess access, const StartProgress& starting) {
  const bool store = access == HistoryAccess::Store;
  // The schema, made (or converted) once in the transaction that checks for
  // it; the transaction also proves at start that the file can be written.
  if (store && PragmaNumber("PRAGMA page_count") == 0) {
    Execute(("PRAGMA page_size=" + std::to_string(kPageSize)).c_str());
  }
  Execute(store ? "BEGIN IMMEDIATE" : "BEGIN");
  bool convert = false;
  const int found = static_cast<int>(PragmaNumber("PRAGMA user_version"));
  const std::int64_t tableCount = PragmaNumber("SELECT count(*) FROM sqlite_schema");
  if (store && found == 0 && tableCount == 0) {
    Execute(kSchema);
    Execute(kSegmentSchema);
    Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  } else if (store && (found == 1 || FormatConversion::Unfinished(db_))) {
    convert = true;  // in steps of their own, after this transaction
  } else if (found == 1) {
    Execute(kFormat1AsFormat2);
    Execute("INSERT INTO temp.segment (first_id, unit, last_id, count, min_time, max_time)"
            " SELECT id, unit, id, 1, time_ms, time_ms FROM main.record;");
  } else if (found == kSchemaVersion && FormatConversion::Unfinished(db_)) {
    Execute(UnfinishedAsFormat2().c_str());
  } else if (found != kSchemaVersion) {
    Execute("ROLLBACK");
    throw HistoryError(path_ + ": not a history database of this hubhost (schema version " +
                       std::to_string(found) + ", expected " + std::to_string(kSchemaVersion) +
                       " or 1)");
  }
  // The tier comes with this release into any file it stores into; a
  // file's records from before are added to it by BuildTier. A file to
  // convert gets it once converted, so that the conversion's first step
  // needs no more room than its own.
  if (store && !convert) Execute(kTier);
  Execute("COMMIT");
  if (!convert) return;
  // A history of format 1, or one whose conversion a kill or a full disk
  // left unfinished: converted in steps, each needing the room of its own
  // journal only; the records stay in the file, those not yet converted
  // readable as they are.
  FormatConversion conversion(db_, path_);
  const bool began = conversion.Start();
  if (FormatConversion::Unfinished(db_)) {  // else another program finished it meanwhile
    converted_ = conversion.Records();
    conversionContinued_ = !began;
    // Told once at its start and then once a second at most: a step takes
    // milliseconds, and a service manager needs word every few seconds.
    const std::string text = "converting the history to format 2: " + std::to_string(*converted_) + " records";
    if (starting) starting(text);
    auto told = std::chrono::steady_clock::now();
    conversion.Finish([&] {
      const auto now = std::chrono::steady_clock::now();
      if (!starting || now - told < std::chrono::seconds(1)) return;
      told = now;
      starting(text);
    });
  }
  Execute("BEGIN IMMEDIATE");
  Execute(kTier);
  Execute("COMMIT");
}

int HistoryStore::WaitForLock(void* self, int tries) {
  constexpr int kStepMs = 10;
  if (tries * kStepMs >= kBusyTimeoutMs) return 0;
  if (static_cast<HistoryStore*>(self)->giveUp_.load()) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  return 1;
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
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void HistoryStore::Fail(const std::string& what) const {
  const int code = sqlite3_errcode(db_);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    throw HistoryBusy(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
  }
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

void HistoryStore::Begin() {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot store a record");
  }
  tailsAtBegin_ = tails_;
  tierAtBegin_ = tier_;
  inGroup_ = true;
}

void HistoryStore::Commit() {
  if (hasTier_ && putTierBucket_ != nullptr) {
    try {
      WriteTier(false);
    } catch (const HistoryError&) {
      Rollback();
      throw;
    }
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string reason = sqlite3_errmsg(db_);
    Rollback();
    throw HistoryError(path_ + ": cannot store a record: " + reason);
  }
  inGroup_ = false;
  TierCommitted();
}

void HistoryStore::Rollback() {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (inGroup_) {
    tails_ = tailsAtBegin_;
    tier_ = tierAtBegin_;
  }
  inGroup_ = false;
}

void HistoryStore::Append(HistoryRecord& record) {
  // Checked before every write: a record must never go into a file that
  // is no longer at the name, nor into a journal that a file another
  // program put there would be read with.
  if (!AtItsName()) throw HistoryFileGone(GoneReason());
  const bool own = !inGroup_;
  try {
    if (own) Begin();
    AppendRow(record);
    if (own) Commit();
  } catch (const HistoryError&) {
    record.id = 0;
    if (own) Rollback();
    // Deleted or moved during the write itself: SQLite then calls the file
    // read-only, and the reason is that the file went.
    if (!AtItsName()) throw HistoryFileGone(GoneReason());
    throw;
  }
}

void HistoryStore::AppendRow(HistoryRecord& record) {
  auto tail = tails_.find(record.unit);
  // Records another connection stored for the unit meanwhile, or its
  // pruning of the open segment (which moves the segment's first record):
  // this one starts a segment of its own.
  if (tail != tails_.end()) {
    const std::optional<Segment> last = SegmentAt(record.unit, std::numeric_limits<std::int64_t>::max());
    if (!last || last->firstId != tail->second.segment || last->lastId != tail->second.lastId ||
        last->count != tail->second.count) {
      tails_.erase(tail);
      tail = tails_.end();
    }
  }
  std::optional<std::string> change;
  // A segment's times only grow, so that its span stays short when the
  // clock steps back, and its records share their clock marks.
  if (tail != tails_.end() && tail->second.count < kSegmentRecords &&
      record.timeMs >= tail->second.lastTimeMs && record.clock == tail->second.clock) {
    change = EncodeChange(tail->second.first, record.bytes);
    // A change of more than half the record: a new whole one costs less
    // for the records after it.
    if (change && change->size() * 2 > record.bytes.size()) change.reset();
  }
  {
    Use use(insert_);
    BindText(insert_, 1, record.unit);
    sqlite3_bind_int64(insert_, 2, record.dataId);
    sqlite3_bind_int64(insert_, 3, record.timeMs);
    const std::string& bytes = change ? *change : record.bytes;
    sqlite3_bind_blob(insert_, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert_, 5, change ? 1 : 0);
    sqlite3_bind_int(insert_, 6, record.clock);
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail("cannot store a record");
  }
  record.id = sqlite3_last_insert_rowid(db_);
  sqlite3_stmt* segment = change ? growSegment_ : newSegment_;
  {
    Use use(segment);
    if (change) {
      sqlite3_bind_int64(segment, 1, tail->second.segment);
      sqlite3_bind_int64(segment, 2, record.id);
    } else {
      sqlite3_bind_int64(segment, 1, record.id);
      BindText(segment, 2, record.unit);
      sqlite3_bind_int(segment, 4, record.clock);
    }
    sqlite3_bind_int64(segment, 3, record.timeMs);
    if (sqlite3_step(segment) != SQLITE_DONE) Fail("cannot store a record");
  }
  if (change) {
    Tail& open = tail->second;
    ++open.count;
    open.lastId = record.id;
    open.lastTimeMs = record.timeMs;
  } else {
    tails_[record.unit] = {record.id, 1, record.id, record.timeMs, record.clock, record.bytes};
  }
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
