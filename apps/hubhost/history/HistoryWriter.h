#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryStore.h"

// Stores records on a thread of its own, so that the polling thread hands a
// record over and goes on: it waits on the disk only when the queue is full,
// and then for one record's write. Records older than the retention are
// pruned as records come in, at most once a minute of their time (a minute
// either way: the clock may step back). With a size, the oldest records
// stored are pruned whenever the records take more than it. While idle it
// looks once a second whether its file is still at its name.
class HistoryWriter {
 public:
  static constexpr std::size_t kQueueCapacity = 256;

  // maxBytes 0: no limit of size.
  HistoryWriter(std::unique_ptr<HistoryStore> store, std::chrono::milliseconds retention,
                std::int64_t maxBytes = 0);
  // Stores what is queued, then stops the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues a record for storing. Any thread.
  void Submit(HistoryRecord record);
  // Waits until every record submitted so far is stored or has failed.
  void Flush();
  // The same, until `deadline` at the latest; false when records are left.
  bool FlushUntil(std::chrono::steady_clock::time_point deadline);
  // Drops the records still queued (not one being stored); returns how many.
  std::size_t Discard();
  // The failures since the last call, one line each; a failure is told
  // again only after another one, or after a record was stored meanwhile.
  std::vector<std::string> TakeErrors();
  // How many records handed over were not stored.
  std::size_t NotStored() const;
  // Whether the file went from its name: nothing is stored any more.
  bool FileGone() const;

 private:
  void Run();
  void Store(HistoryRecord& record);
  void CheckTheName();
  void Report(const std::string& error);

  std::unique_ptr<HistoryStore> store_;  // the writer thread's alone
  const std::int64_t retentionMs_;
  const std::int64_t maxBytes_;
  bool prunedOnce_ = false;
  std::int64_t lastPruneMs_ = 0;
  std::string lastError_;  // the writer thread's

  mutable std::mutex mutex_;  // guards the seven below
  std::condition_variable changed_;
  std::deque<HistoryRecord> queue_;
  bool busy_ = false;  // a record taken from the queue is being stored
  bool stopping_ = false;
  std::vector<std::string> errors_;
  std::size_t notStored_ = 0;
  bool fileGone_ = false;
  std::thread thread_;  // last: starts when the rest is ready
};
