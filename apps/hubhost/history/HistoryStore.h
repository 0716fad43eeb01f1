#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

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
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The history database: an SQLite file in write-ahead-log mode, one
// transaction per record. With synchronous=NORMAL a commit is on disk as
// soon as it is in the log: a killed process loses nothing it committed, a
// power cut at most the last commits, and the file stays whole either way.
// One object is one connection, for one thread at a time.
class HistoryStore {
 public:
  static constexpr int kSchemaVersion = 1;

  // Opens or creates the database and checks that it can be written.
  // Throws HistoryError.
  explicit HistoryStore(const std::string& path);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Stores one record in its own transaction; sets its id. Throws HistoryError.
  void Append(HistoryRecord& record);
  // The unit's latest record, if any.
  std::optional<HistoryRecord> Latest(const std::string& unit);
  // The unit's records with fromMs <= time < toMs, oldest first.
  void Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
             const std::function<void(const HistoryRecord&)>& visit);
  // Deletes the records older than `beforeMs`; returns how many.
  int Prune(std::int64_t beforeMs);

 private:
  // Both for the constructor only: they fail as "cannot open the history".
  sqlite3_stmt* Prepare(const char* sql);
  void Execute(const char* sql);
  [[noreturn]] void Fail(const std::string& what) const;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* append_ = nullptr;
  sqlite3_stmt* latest_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
  sqlite3_stmt* prune_ = nullptr;
};
