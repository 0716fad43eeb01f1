#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/seams/StartProgress.h"
#include "core/seams/StoredRecords.h"
#include "history/HistoryTier.h"

struct sqlite3;
struct sqlite3_stmt;

// One record a device handed to the host's SaveDeviceHistory, as stored.
struct HistoryRecord {
  std::int64_t id = 0;  // the row's id, in the order of storing
  std::string unit;
  std::uint32_t dataId = 0;
  std::int64_t timeMs = 0;  // the host's time of the call, milliseconds since the epoch
  std::string bytes;        // the record, byte for byte
  int clock = 0;            // StoredClockMark bits; 0, a time to trust
  // The monotonic clock's time of the call (ms), when known; not stored.
  // Pruning lets the wall clock run no faster than it.
  std::optional<std::int64_t> steadyMs;
  // The record's points for the long-term tier, when decoded before it is
  // handed to the writer (`sampled`); not stored.
  TierSample sample;
  bool sampled = false;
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

// Another program held the file's lock, and the store was told not to wait
// for it (GiveUpWaiting): try again later.
class HistoryBusy : public HistoryError {
 public:
  using HistoryError::HistoryError;
};

// How a store opens its file.
enum class HistoryAccess {
  Store,  // created if missing, and written: fails at once if it cannot be
  Read,   // read only, never created; works for a user who can only read it
};

// The history database: an SQLite file with a rollback journal and
// synchronous=FULL, written in transactions that each hold a group of
// records (see HistoryWriter). A rollback journal, not a write-ahead log:
// between transactions nothing lies beside the file, so a file moved away
// and replaced by another program's database is never read with this
// store's log, a full disk fails one transaction (rolled back) and the next
// succeeds once room is free, and a reader that may only read creates
// nothing. FULL, because with NORMAL a power cut may leave a
// rollback-journal database damaged; a killed process loses nothing it
// committed either way. A reader blocks the writer while it holds a read
// transaction, so ranges are read in short transactions.
//
// Format 2 keeps a unit's records in segments of up to kSegmentRecords: the
// first record of a segment whole, each later one as its change from that
// first one (RecordDelta), so that any record decodes from two rows and any
// range from the segments it touches. The segment table holds each
// segment's id span and time span, and is the only index of the records.
// A history of format 1 (every record whole, two indexes) is converted when
// opened for storing, in steps (FormatConversion) that a kill or a full disk
// may leave unfinished: the next store to open it goes on, and a reader
// reads the records not yet converted as they are.
// Beside the records, the long-term tier: each unit's buckets of a minute
// and of an hour, filled as records are stored and written in the same
// transactions (StoreTier.cpp).
// One object is one connection, for one thread at a time. Made in
// history/store/: opening and storing, reading, pruning, the tier.
class HistoryStore {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr int kSegmentRecords = 128;
  // The segment table and its indexes.
  static const char kSegmentSchema[];

  // Opens the database: for storing, creates it when missing, converts a
  // history of format 1 (telling `starting`, if any, as it goes), and
  // checks that it can be written. Throws HistoryError.
  explicit HistoryStore(const std::string& path, HistoryAccess access = HistoryAccess::Store,
                        const StartProgress& starting = {});
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // When opening converted a history of format 1: how many records it
  // held, all kept.
  std::optional<std::int64_t> Converted() const { return converted_; }
  // Whether that conversion went on from one left unfinished before.
  bool ConversionContinued() const { return conversionContinued_; }

  // Starts a transaction that stores a group of records (and prunes);
  // Commit makes it durable, Rollback undoes all of it. Throws HistoryError.
  void Begin();
  void Commit();
  void Rollback();
  // Stores one record, in the open transaction or else in one of its own;
  // sets its id. Throws HistoryError, and HistoryFileGone (storing
  // nothing) once the file at the store's name is not the one it opened.
  void Append(HistoryRecord& record);
  // From now on a statement that waits for another connection's lock
  // fails at once, with HistoryBusy (a stop while another program holds
  // the file; a reader on a thread that must not wait). Any thread.
  void GiveUpWaiting() { giveUp_ = true; }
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
  // The unit's records with fromMs <= time < toMs, ordered by time (and by
  // storing within one time), each segment read in a short transaction of
  // its own (visited outside it), so that a long or slow visit never holds
  // another process's writer.
  void Range(const std::string& unit, std::int64_t fromMs, std::int64_t toMs,
             const std::function<void(const HistoryRecord&)>& visit);
  // The unit's records stored after the record `afterId`, in the order of
  // storing, at most `limit`: what an export still owes its broker.
  std::vector<HistoryRecord> After(const std::string& unit, std::int64_t afterId, int limit);
  // How many of the unit's records were stored after the record `afterId`,
  // counted up to `limit`.
  std::int64_t CountAfter(const std::string& unit, std::int64_t afterId, std::int64_t limit);
  // The id of the unit's record stored last; 0 when it has none.
  std::int64_t LastId(const std::string& unit);
  // Deletes the records older than `beforeMs`, but each unit's latest;
  // returns how many. A record whose time means nothing of its age
  // (kClockTimeMeaningless: before the build, across a step) goes once the
  // unit's next segment of a meaningful time, stored after it, starts
  // before `beforeMs`, whatever its own time says.
  int Prune(std::int64_t beforeMs);
  // Deletes the records stored up to the record `lastId` (by the order of
  // storing, whatever their times say), but each unit's latest; returns how
  // many.
  int PruneStoredUpTo(std::int64_t lastId);
  // The newest time of the records stored under a synchronised clock, else
  // of those whose time means something (not before the build, not across
  // a step); none when there are none.
  std::optional<std::int64_t> NewestTrustedTime();
  // Deletes the oldest records stored until the records take at most
  // `maxBytes` of the file (the long-term tier's pages not counted);
  // returns how many.
  int PruneToSize(std::int64_t maxBytes);
  // The bytes of the file that records and indexes take (the rest is free
  // pages that new records reuse).
  std::int64_t UsedBytes();
  // The bytes the long-term tier's tables take.
  std::int64_t TierBytes();

  // The long-term tier (store/StoreTier.cpp). Adds a stored record's
  // points to the unit's open buckets of a minute and of an hour; a bucket
  // is written when a record of another bucket comes, and the open ones at
  // each commit, so that the tier costs no transaction of its own. A record
  // the tier already covers (id at most the unit's coverage) adds nothing.
  void AddToTier(const std::string& unit, std::int64_t id, std::int64_t timeMs, int clock,
                 const TierSample& sample);
  // The unit's buckets of `level` that overlap fromMs <= time < toMs.
  TierRange ReadTier(const std::string& unit, TierLevel level, std::int64_t fromMs, std::int64_t toMs);
  // Deletes the buckets of `level` that end before `beforeMs`; returns how many.
  int PruneTier(TierLevel level, std::int64_t beforeMs);
  // The units with records the tier does not cover: stored before the tier
  // existed, or by a release without it.
  std::vector<std::string> UnitsBehindTier();
  // Writes every open bucket (in the open transaction, or in one of its
  // own): at the end of a run, so that a reader sees all of it. Buckets
  // left open by a kill are rebuilt from their records at the next open.
  void WriteOpenBuckets();
  // How many of the unit's records the tier does not cover (BuildTier's
  // work).
  std::int64_t CountBehindTier(const std::string& unit);
  // Records of the tier's build a transaction holds: a kill loses at most
  // these, and a commit's syncs cost little beside their work (some 0.2 s
  // of it at 58,000 records a second).
  static constexpr std::int64_t kTierStepRecords = 10000;
  // Adds the unit's records the tier does not cover, in the order of
  // storing; `sampleOf` decodes a record (false: refused). In steps of
  // `stepRecords`, each a transaction that writes its buckets and moves
  // each level's coverage on with them, so that a kill keeps what was
  // built and the next build goes on from there; `stepDone`, if any, is
  // told the records read so far after each step's commit, the last's too (what it throws
  // ends the build, the steps committed kept). Returns how many records it
  // read.
  std::int64_t BuildTier(const std::string& unit,
                         const std::function<bool(const HistoryRecord&, TierSample&)>& sampleOf,
                         const std::function<void(std::int64_t)>& stepDone = {},
                         std::int64_t stepRecords = kTierStepRecords);

 private:
  struct Segment {
    std::int64_t firstId = 0;
    std::int64_t lastId = 0;
    std::int64_t count = 0;
    std::int64_t minTime = 0;
    std::int64_t maxTime = 0;
    std::string unit;
    int clock = 0;
  };
  // What the writer knows of a unit's open segment.
  struct Tail {
    std::int64_t segment = 0;  // its first record's id
    std::int64_t count = 0;
    std::int64_t lastId = 0;
    std::int64_t lastTimeMs = 0;
    int clock = 0;
    std::string first;  // its first record, whole
  };

  // Prepare and Execute fail as "cannot open" and "cannot set up the
  // history"; the constructor's, but for Prepare in PragmaNumber.
  sqlite3_stmt* Prepare(const char* sql);
  void Execute(const char* sql);
  void OpenFile(HistoryAccess access);
  void CreateOrCheckSchema(HistoryAccess access, const StartProgress& starting);
  // The one number a statement gives (a pragma, a count).
  std::int64_t PragmaNumber(const char* sql);
  [[noreturn]] void Fail(const std::string& what) const;
  // SQLite's busy handler: waits for another connection's lock a while
  // (5 s), in short steps, unless told to give up.
  static int WaitForLock(void* self, int tries);
  void AppendRow(HistoryRecord& record);
  // The segments a statement gives (bound by the caller).
  std::vector<Segment> Segments(sqlite3_stmt* statement);
  // A segment's records, decoded, in the order of storing; a record whose
  // change cannot be applied comes as it is stored (the plug-in refuses it).
  std::vector<HistoryRecord> Decode(const std::string& unit, const Segment& segment);
  // Deletes the segment's records that `keep` refuses, writes the rest as a
  // segment again; returns how many went.
  int Rewrite(const std::string& unit, const Segment& segment,
              const std::function<bool(const HistoryRecord&)>& keep);
  std::optional<Segment> SegmentAt(const std::string& unit, std::int64_t id);
  // Deletes a segment and its records; returns how many.
  int DeleteSegment(const Segment& segment);

  // A unit's tier as this connection knows it: its points, its coverage,
  // and its open buckets.
  struct TierUnit {
    std::vector<TierPointName> points;
    std::map<std::string, std::size_t> index;
    // Each level's open bucket, and which records the file holds.
    struct Level {
      std::optional<TierBucket> open;  // its records not yet in the file's bucket
      std::int64_t covered = 0;  // every record up to this id is in the file's buckets
      std::int64_t added = 0;    // the last record added (to the open bucket or before)
      std::int64_t lastTimeMs = 0;
      std::optional<std::int64_t> unwrittenSinceMs;  // the open bucket's first record not in the file
    };
    std::map<TierLevel, Level> level;
    bool dirty = false;  // coverage to write at the commit
    // The last sample's point names, and their indexes.
    std::vector<std::string> lastNames;
    std::vector<std::size_t> lastIndex;
  };
  void CreateTierTables();
  void PrepareTier();
  TierUnit& LoadTierUnit(const std::string& unit);
  std::optional<TierBucket> StoredBucket(const std::string& unit, const TierUnit& tier, TierLevel level,
                                         std::int64_t startMs);
  // Adds the bucket's records to the file's bucket and empties it.
  void WriteBucket(const std::string& unit, const TierUnit& tier, TierLevel level, TierBucket& bucket);
  // Before a commit: the open buckets that waited long enough (all of them
  // with `all`), and the coverage.
  void WriteTier(bool all);
  void TierCommitted();
  // How long of its records' time an open bucket may wait to be written.
  static constexpr std::int64_t kOpenBucketWriteMs = 10 * 60 * 1000;
  static std::string EncodeStats(const TierUnit& tier, const TierBucket& bucket);
  static bool DecodeStats(const TierUnit& tier, const std::string& blob, TierBucket& bucket);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::optional<std::int64_t> converted_;
  bool conversionContinued_ = false;
  std::vector<sqlite3_stmt*> statements_;  // every prepared statement, finalized at the end
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* newSegment_ = nullptr;
  sqlite3_stmt* growSegment_ = nullptr;
  sqlite3_stmt* segmentRows_ = nullptr;
  sqlite3_stmt* segmentAt_ = nullptr;
  sqlite3_stmt* segmentsFrom_ = nullptr;
  sqlite3_stmt* segmentsIn_ = nullptr;
  sqlite3_stmt* segmentsBefore_ = nullptr;
  sqlite3_stmt* nextTrusted_ = nullptr;
  sqlite3_stmt* segmentsUpTo_ = nullptr;
  sqlite3_stmt* oldestSegment_ = nullptr;
  sqlite3_stmt* lastSegments_ = nullptr;
  sqlite3_stmt* countIn_ = nullptr;
  sqlite3_stmt* countAfter_ = nullptr;
  sqlite3_stmt* lastId_ = nullptr;
  sqlite3_stmt* deleteRow_ = nullptr;
  sqlite3_stmt* deleteRows_ = nullptr;
  sqlite3_stmt* updateRow_ = nullptr;
  sqlite3_stmt* deleteSegment_ = nullptr;
  sqlite3_stmt* updateSegment_ = nullptr;
  bool hasTier_ = false;
  sqlite3_stmt* tierPoints_ = nullptr;
  sqlite3_stmt* tierCovered_ = nullptr;
  sqlite3_stmt* tierBucket_ = nullptr;
  sqlite3_stmt* tierIn_ = nullptr;
  sqlite3_stmt* unitsBehind_ = nullptr;
  sqlite3_stmt* insertTierPoint_ = nullptr;
  sqlite3_stmt* putTierBucket_ = nullptr;
  sqlite3_stmt* putTierCovered_ = nullptr;
  sqlite3_stmt* pruneTier_ = nullptr;
  std::map<std::string, TierUnit> tier_;
  std::map<std::string, TierUnit> tierAtBegin_;  // restored by a rollback
  std::map<std::string, Tail> tails_;
  std::map<std::string, Tail> tailsAtBegin_;  // restored by a rollback
  bool inGroup_ = false;
  std::atomic<bool> giveUp_{false};
};
