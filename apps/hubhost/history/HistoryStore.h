#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/seams/StoredRecords.h"

struct sqlite3;
struct sqlite3_stmt;

// One record a device handed to the host's SaveDeviceHistory, as stored.
struct HistoryRecord {
  std::int64_t id = 0;  // the row's id, in the order of storing
  std::string unit;
  std::uint32_t dataId = 0;
  std::int64_t timeMs = 0;  // the host's time of the call, milliseconds since the epoch
  std::string bytes;        // the record, byte for byte
};

// A database that cannot be opened, read or written; what() is one line.
class HistoryError : public StoredRecordsError {
 public:
  using StoredRecordsError::StoredRecordsError;
};

// The file at the store's name is no longer the one it opened: deleted,
// moved away, or replaced by another file.
class HistoryFileGone : public HistoryError {
 public:
  using HistoryError::HistoryError;
};

// How a store opens its file.
enum class HistoryAccess {
  Store,  // created if missing, and written: fails at once if it cannot be
  Read,   // read only, never created; works for a user who can only read it
};

// The history database: an SQLite file with a rollback journal, one
// transaction per record, synchronous=FULL. A rollback journal, not a
// write-ahead log: between transactions nothing lies beside the file, so a
// file moved away and replaced by another program's database is never read
// with this store's log, a full disk fails one transaction (rolled back)
// and the next succeeds once room is free, and a reader that may only read
// creates nothing. FULL, because with NORMAL a power cut may leave a
// rollback-journal database damaged; a killed process loses nothing it
// committed either way. A reader blocks the writer while it holds a read
// transaction, so ranges are read in short transactions (see Range).
// One object is one connection, for one thread at a time.
class HistoryStore {
 public:
  static constexpr int kSchemaVersion = 1;

  // Opens the database: for storing, creates it when missing and checks
  // that it can be written. Throws HistoryError.
  explicit HistoryStore(const std::string& path, HistoryAccess access = HistoryAccess::Store);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Stores one record in its own transaction; sets its id. Throws
  // HistoryError, and HistoryFileGone (storing nothing) once the file at
  // the store's name is not the one it opened.
  void Append(HistoryRecord& record);
  // Whether the file at the store's name is still the one it opened.
  bool AtItsName();
  // The one line that says the file went from its name.
  std::string GoneReason() const;
  // The unit's latest record stored before the record `beforeId` (by
  // default, the latest of all), if any.
  std::optional<HistoryRecord> Latest(const std::string& unit,
                                      std::int64_t beforeId = std::numeric_limits<std::int64_t>::max());
  // How many of the unit's records have fromMs <= time < toMs.
  std::int64_t Count(const std::string& unit, std::int64_t fromMs, std::int64_t toMs);
  // The unit's records with fromMs <= time < toMs, oldest first, read in
  // batches of a short transaction each (visited outside it), so that a
  // long or slow visit never holds another process's writer.
  void Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
             const std::function<void(const HistoryRecord&)>& visit);
  // The unit's records stored after the record `afterId`, in the order of
  // storing, at most `limit`: what an export still owes its broker.
  std::vector<HistoryRecord> After(const std::string& unit, std::int64_t afterId, int limit);
  // How many of the unit's records were stored after the record `afterId`,
  // counted up to `limit`: a count visits each row it counts.
  std::int64_t CountAfter(const std::string& unit, std::int64_t afterId, std::int64_t limit);
  // The id of the unit's record stored last; 0 when it has none.
  std::int64_t LastId(const std::string& unit);
  // Deletes the records older than `beforeMs`; returns how many.
  int Prune(std::int64_t beforeMs);
  // Deletes the oldest records stored until the records take at most
  // `maxBytes` of the file; returns how many.
  int PruneToSize(std::int64_t maxBytes);
  // The bytes of the file that records and indexes take (the rest is free
  // pages that new records reuse).
  std::int64_t UsedBytes();

 private:
  // Prepare and Execute fail as "cannot open" and "cannot set up the
  // history"; the constructor's, but for Prepare in PragmaNumber.
  sqlite3_stmt* Prepare(const char* sql);
  void Execute(const char* sql);
  void OpenFile(HistoryAccess access);
  void CreateOrCheckSchema(HistoryAccess access);
  // The one number a statement gives (a pragma, a count).
  std::int64_t PragmaNumber(const char* sql);
  [[noreturn]] void Fail(const std::string& what) const;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* append_ = nullptr;
  sqlite3_stmt* latest_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
  sqlite3_stmt* prune_ = nullptr;
  sqlite3_stmt* pruneOldest_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* after_ = nullptr;
  sqlite3_stmt* countAfter_ = nullptr;
  sqlite3_stmt* lastId_ = nullptr;
};
