#include "history/HistoryWriter.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>

namespace {

constexpr std::int64_t kPruneEveryMs = 60 * 1000;
constexpr std::chrono::seconds kNameCheckEvery(1);

}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store,
                             std::chrono::milliseconds retention, std::int64_t maxBytes,
                             std::chrono::milliseconds commitEvery)
    : store_(std::move(store)),
      retentionMs_(retention.count()),
      maxBytes_(maxBytes),
      commitEvery_(commitEvery),
      thread_([this] { Run(); }) {}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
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
        if (stopping_) return;  // everything stored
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
  try {
    if (!store_->AtItsName()) throw HistoryFileGone(store_->GoneReason());
    store_->Begin();
    for (HistoryRecord& record : group) store_->Append(record);
    PruneByAge(group);
    if (maxBytes_ > 0) store_->PruneToSize(maxBytes_);
    store_->Commit();
  } catch (const std::exception& e) {
    // Anything the store throws is a failure to report, never the end of
    // the thread (which would end the process). The group goes as a whole.
    store_->Rollback();
    pruneNowMs_ = pruneNow;
    pruneSteadyMs_ = pruneSteady;
    lastPruneMs_ = lastPrune;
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
// before than the monotonic clock ran since. So a wall clock that jumps
// forward prunes nothing because of the jump, and one that steps back is
// followed at once. A minute of it either way since the last pruning prunes
// again.
void HistoryWriter::PruneByAge(const std::vector<HistoryRecord>& group) {
  const auto trusted = std::find_if(group.rbegin(), group.rend(), [](const HistoryRecord& record) {
    return (record.clock & kClockTimeMeaningless) == 0;
  });
  if (trusted == group.rend()) return;
  std::int64_t now = trusted->timeMs;
  if (pruneNowMs_ && pruneSteadyMs_ && trusted->steadyMs) {
    now = std::min(now, *pruneNowMs_ + (*trusted->steadyMs - *pruneSteadyMs_));
  }
  pruneNowMs_ = now;
  pruneSteadyMs_ = trusted->steadyMs;
  if (lastPruneMs_ && std::llabs(now - *lastPruneMs_) < kPruneEveryMs) return;
  store_->Prune(now - retentionMs_);
  lastPruneMs_ = now;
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
  lastError_ = error;
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(error);
}
