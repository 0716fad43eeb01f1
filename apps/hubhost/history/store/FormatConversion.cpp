#include "history/store/FormatConversion.h"

#include <sqlite3.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "history/HistoryStore.h"
#include "history/store/RecordDelta.h"
#include "history/store/StoreRows.h"

using namespace history_rows;

namespace {

// Format 1's indexes go (format 2 indexes its segments only), format 2's
// columns and segment table come, and the conversion's progress is kept:
// how many records there were, and the last one converted.
const char kStart[] =
    "ALTER TABLE record ADD COLUMN form INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE record ADD COLUMN clock INTEGER NOT NULL DEFAULT 0;"
    "DROP INDEX IF EXISTS record_unit_time;"
    "DROP INDEX IF EXISTS record_time;";

const char kProgress[] = "CREATE TABLE format1_conversion (records INTEGER NOT NULL, done_to INTEGER NOT NULL);";

// A unit's segment being made in a step.
struct Open {
  std::int64_t firstId = 0;
  std::int64_t lastId = 0;
  std::int64_t count = 0;
  std::int64_t minTime = 0;
  std::int64_t maxTime = 0;
  std::string first;  // its first record, whole
};

bool InTransaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

}  // namespace

const char FormatConversion::kUnconverted[] =
    "SELECT id, unit, id, 1, time_ms, time_ms, 0 FROM main.record"
    " WHERE id > (SELECT coalesce(max(last_id), 0) FROM main.segment)";

// The store's connection deletes with secure_delete=FAST: a full secure
// delete would put every page of the dropped indexes in the journal, and the
// conversion would need their room on the disk.
FormatConversion::FormatConversion(sqlite3* db, std::string path, int stepRecords)
    : db_(db), path_(std::move(path)), stepRecords_(stepRecords) {}

FormatConversion::~FormatConversion() {
  for (sqlite3_stmt* statement : {next_, toChange_, segment_, progress_}) sqlite3_finalize(statement);
}

bool FormatConversion::Unfinished(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_schema WHERE name = 'format1_conversion'", -1, &statement,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

FormatConversion::Failure FormatConversion::Failed() {
  Failure failure{sqlite3_errmsg(db_), (sqlite3_errcode(db_) & 0xFF) == SQLITE_FULL};
  if (InTransaction(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return failure;
}

void FormatConversion::Execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw Failed();
}

void FormatConversion::Done(sqlite3_stmt* statement, int expected) {
  if (sqlite3_step(statement) != expected) throw Failed();
}

sqlite3_stmt* FormatConversion::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) throw Failed();
  return statement;
}

void FormatConversion::Throw(const Failure& failure) const {
  if (failure.full) {
    throw HistoryError(path_ + ": cannot convert the history from format 1 to format 2: the disk is too full even for " +
                       "a step of " + std::to_string(kSmallestStep) + " records (" + failure.reason +
                       "): free some room on its disk (a few hundred KiB) and start hubhost again; what is converted "
                       "stays so, and the conversion goes on from there");
  }
  throw HistoryError(path_ + ": cannot convert the history from format 1 to format 2: " + failure.reason);
}

bool FormatConversion::Start() {
  try {
    Execute("BEGIN IMMEDIATE");
    sqlite3_stmt* version = Prepare("PRAGMA user_version");
    const bool former = sqlite3_step(version) == SQLITE_ROW && sqlite3_column_int(version, 0) == 1;
    sqlite3_finalize(version);
    if (former) {
      Execute(kStart);
      Execute(HistoryStore::kSegmentSchema);
      Execute(kProgress);
      Execute("INSERT INTO format1_conversion SELECT count(*), 0 FROM record;");
      Execute(("PRAGMA user_version=" + std::to_string(HistoryStore::kSchemaVersion)).c_str());
    }
    if (Unfinished(db_)) {
      sqlite3_stmt* records = Prepare("SELECT records FROM format1_conversion");
      records_ = sqlite3_step(records) == SQLITE_ROW ? sqlite3_column_int64(records, 0) : 0;
      sqlite3_finalize(records);
    }
    Execute("COMMIT");
    return former;
  } catch (const Failure& failure) {
    Throw(failure);
  }
}

bool FormatConversion::Step() {
  try {
    return RunStep();
  } catch (const Failure& failure) {
    Throw(failure);
  }
}

void FormatConversion::Finish(const std::function<void()>& stepDone) {
  for (;;) {
    try {
      while (RunStep()) {
        if (stepDone) stepDone();
      }
      return;
    } catch (const Failure& failure) {
      // Rolled back: the same records again, in a step that needs half the
      // room. A disk too full even for the smallest step keeps what the
      // steps before converted.
      if (!failure.full || stepRecords_ <= kSmallestStep) Throw(failure);
      stepRecords_ /= 2;
    }
  }
}

bool FormatConversion::RunStep() {
  if (next_ == nullptr) {
    next_ = Prepare(
        "SELECT id, unit, time_ms, bytes FROM record"
        " WHERE id > (SELECT done_to FROM format1_conversion) ORDER BY id LIMIT ?1");
    toChange_ = Prepare("UPDATE record SET bytes = ?2, form = 1 WHERE id = ?1");
    segment_ = Prepare(
        "INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time, clock)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)");
    progress_ = Prepare("UPDATE format1_conversion SET done_to = ?1");
  }
  Execute("BEGIN IMMEDIATE");
  std::map<std::string, Open> open;
  auto close = [this](const std::string& unit, const Open& segment) {
    Use use(segment_);
    sqlite3_bind_int64(segment_, 1, segment.firstId);
    BindText(segment_, 2, unit);
    sqlite3_bind_int64(segment_, 3, segment.lastId);
    sqlite3_bind_int64(segment_, 4, segment.count);
    sqlite3_bind_int64(segment_, 5, segment.minTime);
    sqlite3_bind_int64(segment_, 6, segment.maxTime);
    Done(segment_, SQLITE_DONE);
  };
  std::int64_t lastId = 0;
  {
    // The step's records are read whole before any is rewritten.
    struct Row {
      std::int64_t id;
      std::string unit;
      std::int64_t timeMs;
      std::string bytes;
    };
    std::vector<Row> rows;
    {
      Use use(next_);
      sqlite3_bind_int(next_, 1, stepRecords_);
      int step;
      while ((step = sqlite3_step(next_)) == SQLITE_ROW) {
        Row row{sqlite3_column_int64(next_, 0), reinterpret_cast<const char*>(sqlite3_column_text(next_, 1)),
                sqlite3_column_int64(next_, 2), {}};
        const void* blob = sqlite3_column_blob(next_, 3);
        if (blob != nullptr) {
          row.bytes.assign(static_cast<const char*>(blob), static_cast<std::size_t>(sqlite3_column_bytes(next_, 3)));
        }
        rows.push_back(std::move(row));
      }
      if (step != SQLITE_DONE) throw Failed();
    }
    for (const Row& row : rows) {
      auto found = open.find(row.unit);
      std::optional<std::string> change;
      // The rules of a segment that storing keeps (see HistoryStore):
      // at most kSegmentRecords, times that only grow, a change of at most
      // half the record; and a change that gives the record back exactly.
      if (found != open.end() && found->second.count < HistoryStore::kSegmentRecords &&
          row.timeMs >= found->second.maxTime) {
        change = EncodeChange(found->second.first, row.bytes);
        if (change && (change->size() * 2 > row.bytes.size() || ApplyChange(found->second.first, *change) != row.bytes)) {
          change.reset();
        }
      }
      if (change) {
        Use use(toChange_);
        sqlite3_bind_int64(toChange_, 1, row.id);
        sqlite3_bind_blob(toChange_, 2, change->data(), static_cast<int>(change->size()), SQLITE_STATIC);
        Done(toChange_, SQLITE_DONE);
        Open& segment = found->second;
        segment.lastId = row.id;
        ++segment.count;
        segment.maxTime = row.timeMs;
      } else {
        if (found != open.end()) close(row.unit, found->second);
        open[row.unit] = {row.id, row.id, 1, row.timeMs, row.timeMs, row.bytes};
      }
      lastId = row.id;
    }
  }
  for (const auto& [unit, segment] : open) close(unit, segment);
  const bool more = lastId != 0;
  if (more) {
    Use use(progress_);
    sqlite3_bind_int64(progress_, 1, lastId);
    Done(progress_, SQLITE_DONE);
  } else {
    // Every record is in a segment: the file is of format 2 alone.
    for (sqlite3_stmt** statement : {&next_, &toChange_, &segment_, &progress_}) {
      sqlite3_finalize(*statement);
      *statement = nullptr;
    }
    Execute("DROP TABLE format1_conversion");
  }
  Execute("COMMIT");
  return more;
}
