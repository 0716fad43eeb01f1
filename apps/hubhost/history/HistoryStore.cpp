#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <queue>
#include <vector>

#include "history/RecordDelta.h"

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

// Each segment's records are the unit's records with first_id <= id <=
// last_id; min_time and max_time bound their times; all of them share the
// clock marks in clock.
const char kSegments[] =
    "CREATE TABLE segment ("
    " first_id INTEGER PRIMARY KEY,"
    " unit TEXT NOT NULL,"
    " last_id INTEGER NOT NULL,"
    " count INTEGER NOT NULL,"
    " min_time INTEGER NOT NULL,"
    " max_time INTEGER NOT NULL,"
    " clock INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX segment_unit ON segment (unit);"
    "CREATE INDEX segment_time ON segment (min_time);";

// Format 1's records as segments of one record each.
const char kSegmentsOfFormat1[] =
    "INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time)"
    " SELECT id, unit, id, 1, time_ms, time_ms FROM main.record;";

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

// New files take pages of 1 KiB: a commit writes each page it changes (and
// its journal a copy), and a small page is a small write.
constexpr int kPageSize = 1024;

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

Row ReadRow(sqlite3_stmt* statement) {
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

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

bool EarlierInTime(const HistoryRecord& a, const HistoryRecord& b) {
  return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : a.id < b.id;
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
    }
    CreateOrCheckSchema(access);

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
      segmentsBefore_ = prepare(
          std::string("SELECT first_id, last_id, count, min_time, max_time, unit, clock FROM segment"
                      " WHERE min_time < ?1 OR (clock & ") + std::to_string(kClockTimeMeaningless) +
          ") <> 0 ORDER BY first_id");
      nextTrusted_ = prepare(std::string("SELECT min_time FROM segment WHERE unit = ?1 AND first_id > ?2"
                                         " AND (clock & ") + std::to_string(kClockTimeMeaningless) +
                             ") = 0 ORDER BY first_id LIMIT 1");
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
  } catch (...) {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
    throw;
  }
}

void HistoryStore::OpenFile(HistoryAccess access) {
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

void HistoryStore::CreateOrCheckSchema(HistoryAccess access) {
  const bool store = access == HistoryAccess::Store;
  // The schema, made (or converted) once in the transaction that checks for
  // it; the transaction also proves at start that the file can be written.
  if (store && PragmaNumber("PRAGMA page_count") == 0) {
    Execute(("PRAGMA page_size=" + std::to_string(kPageSize)).c_str());
  }
  Execute(store ? "BEGIN IMMEDIATE" : "BEGIN");
  const int found = static_cast<int>(PragmaNumber("PRAGMA user_version"));
  const std::int64_t tableCount = PragmaNumber("SELECT count(*) FROM sqlite_schema");
  if (store && found == 0 && tableCount == 0) {
    Execute(kSchema);
    Execute(kSegments);
    Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  } else if (found == 1 && store) {
    // Format 1 had every record whole and indexed twice: the records stay
    // as they are, each a segment of its own, and the indexes go.
    converted_ = PragmaNumber("SELECT count(*) FROM record");
    Execute("ALTER TABLE record ADD COLUMN form INTEGER NOT NULL DEFAULT 0;"
            "ALTER TABLE record ADD COLUMN clock INTEGER NOT NULL DEFAULT 0;"
            "DROP INDEX IF EXISTS record_unit_time;"
            "DROP INDEX IF EXISTS record_time;");
    Execute(kSegments);
    Execute(kSegmentsOfFormat1);
    Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  } else if (found == 1) {
    Execute(kFormat1AsFormat2);
    Execute("INSERT INTO temp.segment (first_id, unit, last_id, count, min_time, max_time)"
            " SELECT id, unit, id, 1, time_ms, time_ms FROM main.record;");
  } else if (found != kSchemaVersion) {
    Execute("ROLLBACK");
    throw HistoryError(path_ + ": not a history database of this hubhost (schema version " +
                       std::to_string(found) + ", expected " + std::to_string(kSchemaVersion) +
                       " or 1)");
  }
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
  inGroup_ = true;
}

void HistoryStore::Commit() {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string reason = sqlite3_errmsg(db_);
    Rollback();
    throw HistoryError(path_ + ": cannot store a record: " + reason);
  }
  inGroup_ = false;
}

void HistoryStore::Rollback() {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (inGroup_) tails_ = tailsAtBegin_;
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
  // Records another connection stored for the unit meanwhile: this one
  // starts a segment of its own.
  if (tail != tails_.end() && LastId(record.unit) != tail->second.lastId) {
    tails_.erase(tail);
    tail = tails_.end();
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

std::vector<HistoryStore::Segment> HistoryStore::Segments(sqlite3_stmt* statement) {
  std::vector<Segment> segments;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    Segment segment;
    segment.firstId = sqlite3_column_int64(statement, 0);
    segment.lastId = sqlite3_column_int64(statement, 1);
    segment.count = sqlite3_column_int64(statement, 2);
    segment.minTime = sqlite3_column_int64(statement, 3);
    segment.maxTime = sqlite3_column_int64(statement, 4);
    segment.unit = reinterpret_cast<const char*>(sqlite3_column_text(statement, 5));
    segment.clock = sqlite3_column_int(statement, 6);
    segments.push_back(std::move(segment));
  }
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return segments;
}

std::optional<HistoryStore::Segment> HistoryStore::SegmentAt(const std::string& unit, std::int64_t id) {
  Use use(segmentAt_);
  BindText(segmentAt_, 1, unit);
  sqlite3_bind_int64(segmentAt_, 2, id);
  std::vector<Segment> found = Segments(segmentAt_);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<HistoryRecord> HistoryStore::Decode(const std::string& unit, const Segment& segment) {
  std::vector<HistoryRecord> records;
  Use use(segmentRows_);
  sqlite3_bind_int64(segmentRows_, 1, segment.firstId);
  sqlite3_bind_int64(segmentRows_, 2, segment.lastId);
  BindText(segmentRows_, 3, unit);
  std::optional<std::string> base;  // the segment's last whole record
  int step;
  while ((step = sqlite3_step(segmentRows_)) == SQLITE_ROW) {
    Row row = ReadRow(segmentRows_);
    row.record.unit = unit;
    if (row.whole) {
      base = row.record.bytes;
    } else if (base) {
      if (std::optional<std::string> whole = ApplyChange(*base, row.record.bytes)) {
        row.record.bytes = std::move(*whole);
      }
    }
    records.push_back(std::move(row.record));
  }
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return records;
}

std::optional<HistoryRecord> HistoryStore::Latest(const std::string& unit, std::int64_t beforeId) {
  std::int64_t below = beforeId;
  while (below > std::numeric_limits<std::int64_t>::min()) {
    const std::optional<Segment> segment = SegmentAt(unit, below - 1);
    if (!segment) return std::nullopt;
    std::vector<HistoryRecord> records = Decode(unit, *segment);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->id < beforeId) return std::move(*it);
    }
    below = segment->firstId;
  }
  return std::nullopt;
}

std::vector<HistoryRecord> HistoryStore::After(const std::string& unit, std::int64_t afterId, int limit) {
  std::vector<HistoryRecord> records;
  const std::optional<Segment> at = SegmentAt(unit, afterId);
  std::int64_t from = at ? at->firstId : std::numeric_limits<std::int64_t>::min();
  constexpr int kBatch = 16;
  while (static_cast<int>(records.size()) < limit) {
    std::vector<Segment> segments;
    {
      Use use(segmentsFrom_);
      BindText(segmentsFrom_, 1, unit);
      sqlite3_bind_int64(segmentsFrom_, 2, from);
      sqlite3_bind_int(segmentsFrom_, 3, kBatch);
      segments = Segments(segmentsFrom_);
    }
    for (const Segment& segment : segments) {
      for (HistoryRecord& record : Decode(unit, segment)) {
        if (record.id > afterId && static_cast<int>(records.size()) < limit) {
          records.push_back(std::move(record));
        }
      }
    }
    if (segments.size() < static_cast<std::size_t>(kBatch)) break;
    from = segments.back().firstId + 1;
  }
  return records;
}

std::int64_t HistoryStore::CountAfter(const std::string& unit, std::int64_t afterId, std::int64_t limit) {
  std::int64_t count = 0;
  const std::optional<Segment> at = SegmentAt(unit, afterId);
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  if (at) {
    Use use(countAfter_);
    sqlite3_bind_int64(countAfter_, 1, afterId);
    sqlite3_bind_int64(countAfter_, 2, at->lastId);
    BindText(countAfter_, 3, unit);
    if (sqlite3_step(countAfter_) != SQLITE_ROW) Fail("cannot read the history");
    count = sqlite3_column_int64(countAfter_, 0);
    from = at->firstId + 1;
  }
  constexpr int kBatch = 256;
  while (count < limit) {
    std::vector<Segment> segments;
    {
      Use use(segmentsFrom_);
      BindText(segmentsFrom_, 1, unit);
      sqlite3_bind_int64(segmentsFrom_, 2, from);
      sqlite3_bind_int(segmentsFrom_, 3, kBatch);
      segments = Segments(segmentsFrom_);
    }
    for (const Segment& segment : segments) count += segment.count;
    if (segments.size() < static_cast<std::size_t>(kBatch)) break;
    from = segments.back().firstId + 1;
  }
  return std::min(count, limit);
}

std::int64_t HistoryStore::LastId(const std::string& unit) {
  Use use(lastId_);
  BindText(lastId_, 1, unit);
  const int step = sqlite3_step(lastId_);
  if (step == SQLITE_ROW) return sqlite3_column_int64(lastId_, 0);
  if (step != SQLITE_DONE) Fail("cannot read the history");
  return 0;
}

std::int64_t HistoryStore::Count(const std::string& unit, std::int64_t fromMs, std::int64_t toMs) {
  std::vector<Segment> segments;
  {
    Use use(segmentsIn_);
    BindText(segmentsIn_, 1, unit);
    sqlite3_bind_int64(segmentsIn_, 2, fromMs);
    sqlite3_bind_int64(segmentsIn_, 3, toMs);
    segments = Segments(segmentsIn_);
  }
  std::int64_t count = 0;
  for (const Segment& segment : segments) {
    if (segment.minTime >= fromMs && segment.maxTime < toMs) {
      count += segment.count;
      continue;
    }
    Use use(countIn_);
    sqlite3_bind_int64(countIn_, 1, segment.firstId);
    sqlite3_bind_int64(countIn_, 2, segment.lastId);
    BindText(countIn_, 3, unit);
    sqlite3_bind_int64(countIn_, 4, fromMs);
    sqlite3_bind_int64(countIn_, 5, toMs);
    if (sqlite3_step(countIn_) != SQLITE_ROW) Fail("cannot read the history");
    count += sqlite3_column_int64(countIn_, 0);
  }
  return count;
}

void HistoryStore::Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
                         const std::function<void(const HistoryRecord&)>& visit) {
  std::vector<Segment> segments;
  {
    Use use(segmentsIn_);
    BindText(segmentsIn_, 1, unit);
    sqlite3_bind_int64(segmentsIn_, 2, fromMs);
    sqlite3_bind_int64(segmentsIn_, 3, toMs);
    segments = Segments(segmentsIn_);
  }
  // A merge of the segments by time: a segment is decoded once the records
  // visited reach its first time, so that only the segments whose spans
  // overlap (after the clock stepped back) are held at once.
  struct Open {
    std::vector<HistoryRecord> records;
    std::size_t next = 0;
  };
  std::vector<Open> open;
  auto later = [&open](std::size_t a, std::size_t b) {
    return EarlierInTime(open[b].records[open[b].next], open[a].records[open[a].next]);
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
  std::size_t pending = 0;
  for (;;) {
    while (pending < segments.size() &&
           (heads.empty() || segments[pending].minTime <= open[heads.top()].records[open[heads.top()].next].timeMs)) {
      Open segment;
      for (HistoryRecord& record : Decode(unit, segments[pending++])) {
        if (record.timeMs >= fromMs && record.timeMs < toMs) segment.records.push_back(std::move(record));
      }
      if (segment.records.empty()) continue;
      std::sort(segment.records.begin(), segment.records.end(), EarlierInTime);
      open.push_back(std::move(segment));
      heads.push(open.size() - 1);
    }
    if (heads.empty()) return;
    const std::size_t head = heads.top();
    heads.pop();
    visit(open[head].records[open[head].next]);
    if (++open[head].next < open[head].records.size()) {
      heads.push(head);
    } else {
      open[head].records = {};  // its memory goes; the slot stays
    }
  }
}

int HistoryStore::Rewrite(const std::string& unit, const Segment& segment,
                          const std::function<bool(const HistoryRecord&)>& keep) {
  std::vector<HistoryRecord> kept;
  int deleted = 0;
  for (HistoryRecord& record : Decode(unit, segment)) {
    if (keep(record)) {
      kept.push_back(std::move(record));
      continue;
    }
    Use use(deleteRow_);
    sqlite3_bind_int64(deleteRow_, 1, record.id);
    if (sqlite3_step(deleteRow_) != SQLITE_DONE) Fail("cannot prune the history");
    ++deleted;
  }
  if (deleted == 0) return 0;
  auto tail = tails_.find(unit);
  const bool open = tail != tails_.end() && tail->second.segment == segment.firstId;
  if (kept.empty()) {
    Use use(deleteSegment_);
    sqlite3_bind_int64(deleteSegment_, 1, segment.firstId);
    if (sqlite3_step(deleteSegment_) != SQLITE_DONE) Fail("cannot prune the history");
    if (open) tails_.erase(tail);
    return deleted;
  }
  // The first record left is whole, the others its changes.
  const std::string* base = &kept.front().bytes;
  Segment left{kept.front().id, kept.back().id, static_cast<std::int64_t>(kept.size()),
               kept.front().timeMs, kept.front().timeMs, unit, segment.clock};
  for (const HistoryRecord& record : kept) {
    std::optional<std::string> change;
    if (&record != &kept.front()) change = EncodeChange(*base, record.bytes);
    if (!change) base = &record.bytes;
    left.minTime = std::min(left.minTime, record.timeMs);
    left.maxTime = std::max(left.maxTime, record.timeMs);
    Use use(updateRow_);
    sqlite3_bind_int64(updateRow_, 1, record.id);
    const std::string& bytes = change ? *change : record.bytes;
    sqlite3_bind_blob(updateRow_, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(updateRow_, 3, change ? 1 : 0);
    if (sqlite3_step(updateRow_) != SQLITE_DONE) Fail("cannot prune the history");
  }
  {
    Use use(updateSegment_);
    sqlite3_bind_int64(updateSegment_, 1, segment.firstId);
    sqlite3_bind_int64(updateSegment_, 2, left.firstId);
    sqlite3_bind_int64(updateSegment_, 3, left.lastId);
    sqlite3_bind_int64(updateSegment_, 4, left.count);
    sqlite3_bind_int64(updateSegment_, 5, left.minTime);
    sqlite3_bind_int64(updateSegment_, 6, left.maxTime);
    if (sqlite3_step(updateSegment_) != SQLITE_DONE) Fail("cannot prune the history");
  }
  if (open) {
    tail->second.segment = left.firstId;
    tail->second.count = left.count;
    tail->second.first = *base;  // what the next records are changes from
  }
  return deleted;
}

int HistoryStore::Prune(std::int64_t beforeMs) {
  std::vector<Segment> segments;
  {
    Use use(segmentsBefore_);
    sqlite3_bind_int64(segmentsBefore_, 1, beforeMs);
    segments = Segments(segmentsBefore_);
  }
  int deleted = 0;
  for (const Segment& segment : segments) {
    // Each unit's latest record stays, however old: it is what a restart
    // restores for a unit that has been silent for longer than the retention.
    const std::int64_t latest = LastId(segment.unit);
    bool whole = segment.maxTime < beforeMs && segment.lastId != latest;
    if ((segment.clock & kClockTimeMeaningless) != 0) {
      // A time before the build or across a step says nothing of a record's
      // age: it goes once a record of a meaningful time stored after it is
      // past keeping.
      Use use(nextTrusted_);
      BindText(nextTrusted_, 1, segment.unit);
      sqlite3_bind_int64(nextTrusted_, 2, segment.firstId);
      const int step = sqlite3_step(nextTrusted_);
      if (step != SQLITE_ROW && step != SQLITE_DONE) Fail("cannot prune the history");
      whole = step == SQLITE_ROW && sqlite3_column_int64(nextTrusted_, 0) < beforeMs;
      if (!whole) continue;
    }
    if (whole) {
      Use use(deleteRows_);
      sqlite3_bind_int64(deleteRows_, 1, segment.firstId);
      sqlite3_bind_int64(deleteRows_, 2, segment.lastId);
      BindText(deleteRows_, 3, segment.unit);
      if (sqlite3_step(deleteRows_) != SQLITE_DONE) Fail("cannot prune the history");
      deleted += sqlite3_changes(db_);
      Use useSegment(deleteSegment_);
      sqlite3_bind_int64(deleteSegment_, 1, segment.firstId);
      if (sqlite3_step(deleteSegment_) != SQLITE_DONE) Fail("cannot prune the history");
      auto tail = tails_.find(segment.unit);
      if (tail != tails_.end() && tail->second.segment == segment.firstId) tails_.erase(tail);
      continue;
    }
    deleted += Rewrite(segment.unit, segment, [&](const HistoryRecord& record) {
      return record.timeMs >= beforeMs || record.id == latest;
    });
  }
  return deleted;
}

std::int64_t HistoryStore::UsedBytes() {
  return (PragmaNumber("PRAGMA page_count") - PragmaNumber("PRAGMA freelist_count")) *
         PragmaNumber("PRAGMA page_size");
}

int HistoryStore::PruneToSize(std::int64_t maxBytes) {
  int deleted = 0;
  while (UsedBytes() > maxBytes) {
    std::vector<Segment> oldest;
    {
      Use use(oldestSegment_);
      oldest = Segments(oldestSegment_);
    }
    if (!oldest.empty()) {
      const Segment& segment = oldest.front();
      deleted += Rewrite(segment.unit, segment, [](const HistoryRecord&) { return false; });
      continue;
    }
    // Only each unit's last segment is left: then only its latest record.
    std::vector<Segment> last;
    {
      Use use(lastSegments_);
      last = Segments(lastSegments_);
    }
    if (last.empty()) break;
    for (const Segment& segment : last) {
      deleted += Rewrite(segment.unit, segment,
                         [&](const HistoryRecord& record) { return record.id == segment.lastId; });
    }
  }
  return deleted;
}
