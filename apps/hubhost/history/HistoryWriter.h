#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryStore.h"

// What the writer adds to the long-term tier, and how long each level of
// buckets is kept (0: not pruned). With `fill`, each record stored goes
// into the tier with the points it was handed with (HistoryRecord::sample;
// none when not sampled); `sampleOf`, where given, decodes a record that
// was not sampled, on the writer's thread (a decoder that needs no plug-in).
struct HistoryTierSettings {
  bool fill = false;
  std::function<bool(const HistoryRecord& record, TierSample& sample)> sampleOf;
  std::chrono::milliseconds minuteRetention{0};
  std::chrono::milliseconds hourRetention{0};
};

// Stores records on a thread of its own, so that the polling thread hands a
// record over and goes on. Records are committed in groups: a group is
// written in one transaction once its first record has waited `commitEvery`,
// or once it holds kGroupRecords, or when Flush asks (and at the end), so
// that a commit's syncs and pages are shared by every record of the group.
// A kill or a power cut loses at most the group not yet committed; the file
// stays whole. The polling thread waits only when kQueueCapacity records are
// waiting. Records older than the retention are pruned in a group's
// transaction: by their time, at most once a minute of the prune clock (see
// PruneByAge), and whatever their time says once this run's monotonic clock
// says they were stored longer ago (see PruneByStoring); with a size, the
// oldest records stored are pruned whenever the records take more than it.
// Each record stored is added to the long-term tier in the same
// transaction (a bucket written when it closes, or after ten minutes open,
// and at the end), and the tier pruned with the records, by its own
// retention and the same prune clock. While idle it looks once a second
// whether its file is still at its name.
class HistoryWriter {
 public:
  static constexpr std::size_t kGroupRecords = 1024;
  static constexpr std::size_t kQueueCapacity = 2 * kGroupRecords;

  // maxBytes 0: no limit of size.
  HistoryWriter(std::unique_ptr<HistoryStore> store, std::chrono::milliseconds retention,
                std::int64_t maxBytes = 0,
                std::chrono::milliseconds commitEvery = std::chrono::seconds(10),
                HistoryTierSettings tier = {});
  // Stores what is queued, then stops the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues a record for storing. Any thread.
  void Submit(HistoryRecord record);
  // Commits every record submitted so far, and waits until each is stored
  // or has failed.
  void Flush();
  // The same, until `deadline` at the latest; false when records are left.
  bool FlushUntil(std::chrono::steady_clock::time_point deadline);
  // Stores the records still queued, but drops each group that waits for
  // another program's lock; returns how many were dropped. For a stop:
  // nothing is stored afterwards that waits for a lock.
  std::size_t Discard();
  // Whether a Discard has begun, waiting `bound` at most for one to.
  bool AwaitDiscardForTest(std::chrono::milliseconds bound);
  // The failures since the last call, one line each; a failure is told
  // again only after another one, or after a group was stored meanwhile.
  std::vector<std::string> TakeErrors();
  // How many records handed over were not stored.
  std::size_t NotStored() const;
  // Whether the file went from its name: nothing is stored any more.
  bool FileGone() const;

 private:
  void Run();
  void Store(std::vector<HistoryRecord>& group);
  void PruneByAge(const std::vector<HistoryRecord>& group);
  void PruneByStoring(const std::vector<HistoryRecord>& group);
  void AddCheckpoint(const std::vector<HistoryRecord>& group);
  void CheckTheName();
  // At the end: the tier's buckets still open, in a transaction of their own.
  void WriteOpenBuckets();
  void Report(const std::string& error);

  std::unique_ptr<HistoryStore> store_;  // the writer thread's alone
  const std::int64_t retentionMs_;
  const std::int64_t maxBytes_;
  const std::chrono::milliseconds commitEvery_;
  const HistoryTierSettings tier_;
  // The writer thread's: the time pruning goes by, and when it last pruned.
  std::optional<std::int64_t> pruneNowMs_;
  std::optional<std::int64_t> pruneSteadyMs_;
  std::optional<std::int64_t> lastPruneMs_;
  // The writer thread's: what this run stored when, by the monotonic clock:
  // every record up to lastId was handed over at steadyMs or before. The
  // first is the run's start (the records stored before it); then one each
  // checkpointEveryMs_ at most, so that there are about a thousand at most
  // within the retention.
  struct Checkpoint {
    std::int64_t steadyMs;
    std::int64_t lastId;
  };
  std::deque<Checkpoint> checkpoints_;
  const std::int64_t checkpointEveryMs_;
  std::optional<std::int64_t> newestSteadyMs_;
  std::int64_t prunedUpToId_ = 0;  // the records up to it are pruned (each unit's latest kept)
  // Read before the run's first record: the newest trusted time the file
  // held (NewestTrustedTime), and the monotonic time of the run's first record.
  bool startRead_ = false;
  std::optional<std::int64_t> storedNewestMs_;
  std::optional<std::int64_t> runSteadyMs_;
  std::string lastError_;

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::deque<HistoryRecord> queue_;
  std::chrono::steady_clock::time_point groupDue_;  // when the queue's first record must be committed
  bool flushing_ = false;  // a Flush waits: commit what is queued now
  bool busy_ = false;      // a group taken from the queue is being stored
  bool stopping_ = false;
  bool discarding_ = false;  // groups that fail now are dropped, not failures
  std::size_t dropped_ = 0;  // records of groups dropped so
  std::vector<std::string> errors_;
  std::size_t notStored_ = 0;
  bool fileGone_ = false;
  std::thread thread_;  // last: starts when the rest is ready
};
