#include "history/HistoryWriter.h"

#include <cstdlib>
#include <exception>

namespace {

constexpr std::int64_t kPruneEveryMs = 60 * 1000;
constexpr std::chrono::seconds kNameCheckEvery(1);

}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store,
                             std::chrono::milliseconds retention, std::int64_t maxBytes)
    : store_(std::move(store)),
      retentionMs_(retention.count()),
      maxBytes_(maxBytes),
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
  queue_.push_back(std::move(record));
  lock.unlock();
  changed_.notify_all();
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool HistoryWriter::FlushUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
}

std::size_t HistoryWriter::Discard() {
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = queue_.size();
    queue_.clear();
  }
  changed_.notify_all();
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
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!changed_.wait_for(lock, kNameCheckEvery, [this] { return stopping_ || !queue_.empty(); })) {
      lock.unlock();
      CheckTheName();
      lock.lock();
      continue;
    }
    if (queue_.empty()) return;  // stopping, and everything stored
    HistoryRecord record = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // a slot is free
    Store(record);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void HistoryWriter::Store(HistoryRecord& record) {
  std::string error;
  try {
    store_->Append(record);
    // A minute of the records' time either way since the last pruning: a
    // clock that stepped back must not stop it for good.
    if (!prunedOnce_ || std::llabs(record.timeMs - lastPruneMs_) >= kPruneEveryMs) {
      store_->Prune(record.timeMs - retentionMs_);
      lastPruneMs_ = record.timeMs;
      prunedOnce_ = true;
    }
    if (maxBytes_ > 0) store_->PruneToSize(maxBytes_);
  } catch (const std::exception& e) {
    // Anything the store throws is a failure to report, never the end of
    // the thread (which would end the process).
    error = e.what();
  }
  if (error.empty()) {
    lastError_.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record.id == 0) ++notStored_;
  }
  if (!FileGone()) CheckTheName();
  Report(error);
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
  // The same failure is told again only after another, or a stored record.
  if (error == lastError_) return;
  lastError_ = error;
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(error);
}
