#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// How far a stored record's time can be trusted: bits of StoredRecord::clock.
enum StoredClockMark : int {
  // The kernel said the clock was not synchronised (adjtimex, STA_UNSYNC).
  kClockUnsynchronised = 1,
  // Stored across a step of the wall clock against the monotonic one.
  kClockStepped = 2,
  // The clock said a time before the program was built: surely wrong.
  kClockBeforeBuild = 4,
};
// The marks that make a record's time say nothing of its age.
constexpr int kClockTimeMeaningless = kClockStepped | kClockBeforeBuild;

// The marks as words, as CSV and messages show them: "unsynchronised",
// "stepped", "before-build", by spaces; "" for none.
inline std::string ClockMarksText(int marks) {
  std::string text;
  for (const auto& [bit, word] : {std::pair<int, const char*>{kClockUnsynchronised, "unsynchronised"},
                                  {kClockStepped, "stepped"},
                                  {kClockBeforeBuild, "before-build"}}) {
    if ((marks & bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// One record a unit's device handed to the host, as it was stored.
struct StoredRecord {
  std::int64_t id = 0;      // increasing with the time of storing
  std::int64_t timeMs = 0;  // when it was stored, ms since the epoch
  std::string bytes;        // the record, byte for byte
  int clock = 0;            // StoredClockMark bits; 0, a time to trust
};

// A store that could not be read or written.
class StoredRecordsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another program holds the store's lock: nothing was read; ask again
// later.
class StoredRecordsBusy : public StoredRecordsError {
 public:
  using StoredRecordsError::StoredRecordsError;
};

// The records a run stores, for whoever sends them on later (the export's
// catch-up), with the places it has reached kept beside them, so that a
// restart resumes there. Used from the polling thread only, which must not
// wait for another program: After, CountAfter and LastId never wait for
// another program's lock on the store, and throw StoredRecordsBusy while it
// is held. Every operation throws StoredRecordsError.
class StoredRecords {
 public:
  virtual ~StoredRecords() = default;

  // Up to `limit` of `unit`'s records after the record `afterId`, oldest
  // first.
  virtual std::vector<StoredRecord> After(const std::string& unit, std::int64_t afterId,
                                          int limit) = 0;
  // How many records of `unit` follow `afterId`, counted up to `limit`.
  virtual std::int64_t CountAfter(const std::string& unit, std::int64_t afterId,
                                  std::int64_t limit) = 0;
  // The id of `unit`'s latest record; 0 when it has none.
  virtual std::int64_t LastId(const std::string& unit) = 0;
  // Stores what was handed over but waits to be committed with others, so
  // that After sees every record stored so far; false when that could not
  // be done at once (another program holds the file): ask again later.
  virtual bool CommitPending() = 0;

  // The place of `unit` that a reader of the records keeps; none yet.
  virtual std::optional<std::int64_t> LoadPlace(const std::string& unit) = 0;
  // Every unit's place, at once.
  virtual void SavePlaces(const std::vector<std::pair<std::string, std::int64_t>>& places) = 0;
};
