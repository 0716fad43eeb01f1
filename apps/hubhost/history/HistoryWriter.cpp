#include "history/HistoryWriter.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>

namespace {

constexpr std::int64_t kPruneEveryMs = 60 * 1000;
// Checkpoints of storing: once a minute, and at most about this many within
// the retention (a record goes at most a thousandth of it late).
constexpr std::int64_t kCheckpointsKept = 1024;
constexpr std::chrono::seconds kNameCheckEvery(1);

}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store,
                             std::chrono::milliseconds retention, std::int64_t maxBytes,
                             std::chrono::milliseconds commitEvery, HistoryTierSettings tier)
    : store_(std::move(store)),
      retentionMs_(retention.count()),
      maxBytes_(maxBytes),
      commitEvery_(commitEvery),
      tier_(std::move(tier)),
      checkpointEveryMs_(std::max(kPruneEveryMs, retentionMs_ / kCheckpointsKept)),
      thread_([this] { Run(); }) {}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The flag was set under the mutex, so the writer cannot miss it between testing its condition
  // and going to sleep.
  changed_.notify_all();
  thread_.join();
}

void HistoryWriter::Submit(HistoryRecord record) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kQueueCapacity; });
  const bool first = queue_.empty();
  if (first) groupDue_ = std::chrono::steady_clock::now() + commitEvery_;
  queue_.push_back(std::move(record));
  const bool full = queue_.size() >= kGroupRecords;
  lock.unlock();
  // The writer wakes to learn a group's time, and for a full group.
  if (first || full) changed_.notify_all();
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  flushing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool HistoryWriter::FlushUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  flushing_ = true;
  changed_.notify_all();
  return changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
}

std::size_t HistoryWriter::Discard() {
  // A statement that waits for another program's lock gives up now, and its
  // group is dropped; the rest of the queue is stored as usual, since a
  // slow disk holds no lock and loses nothing by a stop.
  store_->GiveUpWaiting();
  std::unique_lock<std::mutex> lock(mutex_);
  discarding_ = true;
  flushing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  const std::size_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

bool HistoryWriter::AwaitDiscardForTest(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return discarding_; });
}

std::vector<std::string> HistoryWriter::TakeErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(errors_);
  return taken;
}

std::size_t HistoryWriter::NotStored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notStored_;
}

bool HistoryWriter::FileGone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileGone_;
}

void HistoryWriter::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point nextCheck = Clock::now() + kNameCheckEvery;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool due = !queue_.empty() &&
                     (stopping_ || flushing_ || queue_.size() >= kGroupRecords || now >= groupDue_);
    if (!due) {
      if (queue_.empty()) {
        flushing_ = false;
        if (stopping_) {
          // Everything stored: the tier's open buckets too, so that a
          // reader sees them (a kill leaves them to be rebuilt).
          lock.unlock();
          WriteOpenBuckets();
          return;
        }
      }
      if (now >= nextCheck) {
        lock.unlock();
        CheckTheName();
        lock.lock();
        nextCheck = Clock::now() + kNameCheckEvery;
        continue;
      }
      changed_.wait_until(lock, queue_.empty() ? nextCheck : std::min(nextCheck, groupDue_));
      continue;
    }
    const std::size_t take = std::min(queue_.size(), kGroupRecords);
    std::vector<HistoryRecord> group(std::make_move_iterator(queue_.begin()),
                                     std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(take)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    Store(group);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void HistoryWriter::Store(std::vector<HistoryRecord>& group) {
  std::string error;
  const auto pruneNow = pruneNowMs_;
  const auto pruneSteady = pruneSteadyMs_;
  const auto lastPrune = lastPruneMs_;
  const auto prunedUpTo = prunedUpToId_;
  try {
    if (!store_->AtItsName()) throw HistoryFileGone(store_->GoneReason());
    store_->Begin();
    if (!startRead_) {
      storedNewestMs_ = store_->NewestTrustedTime();
      runSteadyMs_ = group.front().steadyMs;
      startRead_ = true;
    }
    for (HistoryRecord& record : group) {
      store_->Append(record);
      if (!tier_.fill) continue;
      // A record the plug-in refuses adds its count and marks alone.
      if (!record.sampled && !(tier_.sampleOf && tier_.sampleOf(record, record.sample))) record.sample.clear();
      store_->AddToTier(record.unit, record.id, record.timeMs, record.clock, record.sample);
    }
    PruneByAge(group);
    PruneByStoring(group);
    if (maxBytes_ > 0) store_->PruneToSize(maxBytes_);
    store_->Commit();
    AddCheckpoint(group);
  } catch (const std::exception& e) {
    // Anything the store throws is a failure to report, never the end of
    // the thread (which would end the process). The group goes as a whole.
    store_->Rollback();
    pruneNowMs_ = pruneNow;
    pruneSteadyMs_ = pruneSteady;
    lastPruneMs_ = lastPrune;
    prunedUpToId_ = prunedUpTo;
    error = e.what();
  }
  if (error.empty()) {
    lastError_.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (discarding_) {
      dropped_ += group.size();
      return;
    }
    notStored_ += group.size();
  }
  if (!FileGone()) CheckTheName();
  Report(error);
}

// Pruning goes by the prune clock: the time of the group's last record
// whose time means something (not before the build, not across a step), but never further ahead of the time it went by
// before than the monotonic clock ran since (at a run's start under an
// unsynchronised clock, the file's newest trusted record's time). So a wall clock that jumps
// forward prunes nothing because of the jump, and one that steps back is
// followed at once. A minute of it either way since the last pruning prunes
// again.
void HistoryWriter::PruneByAge(const std::vector<HistoryRecord>& group) {
  const auto trusted = std::find_if(group.rbegin(), group.rend(), [](const HistoryRecord& record) {
    return (record.clock & kClockTimeMeaningless) == 0;
  });
  if (trusted == group.rend()) return;
  std::int64_t now = trusted->timeMs;
  // A run that starts under an unsynchronised clock ahead of the file's
  // newest trusted record (a real-time clock set wrong, no NTP yet) goes from that
  // record on, as far as the monotonic clock ran since the run's first.
  if (!pruneNowMs_ && (trusted->clock & kClockUnsynchronised) != 0) {
    if (storedNewestMs_ && runSteadyMs_ && now > *storedNewestMs_) {
      pruneNowMs_ = storedNewestMs_;
      pruneSteadyMs_ = runSteadyMs_;
    } else if (!storedNewestMs_) {
      // A new file: the group's own newest record of a synchronised clock,
      // if the clock jumped ahead after it within the group.
      const auto synced = std::find_if(group.rbegin(), group.rend(), [](const HistoryRecord& record) {
        return (record.clock & (kClockTimeMeaningless | kClockUnsynchronised)) == 0 && record.steadyMs;
      });
      if (synced != group.rend() && now > synced->timeMs) {
        pruneNowMs_ = synced->timeMs;
        pruneSteadyMs_ = synced->steadyMs;
      }
    }
  }
  if (pruneNowMs_ && pruneSteadyMs_ && trusted->steadyMs) {
    now = std::min(now, *pruneNowMs_ + (*trusted->steadyMs - *pruneSteadyMs_));
  }
  pruneNowMs_ = now;
  pruneSteadyMs_ = trusted->steadyMs;
  if (lastPruneMs_ && std::llabs(now - *lastPruneMs_) < kPruneEveryMs) return;
  store_->Prune(now - retentionMs_);
  if (tier_.minuteRetention.count() > 0) store_->PruneTier(TierLevel::Minute, now - tier_.minuteRetention.count());
  if (tier_.hourRetention.count() > 0) store_->PruneTier(TierLevel::Hour, now - tier_.hourRetention.count());
  lastPruneMs_ = now;
}

void HistoryWriter::WriteOpenBuckets() {
  if (!tier_.fill || FileGone()) return;
  try {
    if (store_->AtItsName()) store_->WriteOpenBuckets();
  } catch (const std::exception&) {
    // Not told: the records are stored, and the next open rebuilds the
    // buckets from them.
    store_->Rollback();
  }
}

// A record's time may mean nothing (a board without a clock of its own that
// is never set starts at 1970 at every boot); the monotonic clock says how
// long ago it was stored, in this run: a record stored up to a checkpoint
// at least the retention ago is past keeping, whatever its time says, and
// those stored before the run go once the run has been up that long. So
// no record goes younger than the retention, and none is kept for ever.
void HistoryWriter::PruneByStoring(const std::vector<HistoryRecord>& group) {
  for (const HistoryRecord& record : group) {
    if (record.steadyMs) newestSteadyMs_ = std::max(newestSteadyMs_.value_or(*record.steadyMs), *record.steadyMs);
  }
  if (!newestSteadyMs_) return;
  std::int64_t upTo = prunedUpToId_;
  for (const Checkpoint& checkpoint : checkpoints_) {
    if (checkpoint.steadyMs >= *newestSteadyMs_ - retentionMs_) break;  // older than it, as by age
    upTo = std::max(upTo, checkpoint.lastId);
  }
  if (upTo == prunedUpToId_) return;
  store_->PruneStoredUpTo(upTo);
  prunedUpToId_ = upTo;
}

void HistoryWriter::AddCheckpoint(const std::vector<HistoryRecord>& group) {
  std::optional<std::int64_t> earliest;
  for (const HistoryRecord& record : group) {
    if (record.steadyMs) earliest = std::min(earliest.value_or(*record.steadyMs), *record.steadyMs);
  }
  if (!earliest || !newestSteadyMs_) return;
  // Made after a commit alone: the ids of a group rolled back are given
  // again to the records after it.
  while (!checkpoints_.empty() && checkpoints_.front().lastId <= prunedUpToId_) checkpoints_.pop_front();
  if (checkpoints_.empty() && prunedUpToId_ < group.front().id - 1) {
    checkpoints_.push_back({*earliest, group.front().id - 1});  // what was stored before the run
  }
  if (checkpoints_.empty() || *newestSteadyMs_ - checkpoints_.back().steadyMs >= checkpointEveryMs_) {
    checkpoints_.push_back({*newestSteadyMs_, group.back().id});
  }
}

void HistoryWriter::CheckTheName() {
  if (FileGone() || store_->AtItsName()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fileGone_ = true;
  }
  Report(store_->GoneReason());
}

void HistoryWriter::Report(const std::string& error) {
  // The same failure is told again only after another, or a stored group.
  if (error == lastError_) return;
  // Touched by the writer thread alone, so it needs no lock; Store clears it after a success.
  lastError_ = error;
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(error);
}
