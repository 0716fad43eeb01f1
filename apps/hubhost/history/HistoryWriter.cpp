#include "HistoryWriter.h"

#include <exception>

namespace {

constexpr std::int64_t kPruneEveryMs = 60 * 1000;

}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store,
                             std::chrono::milliseconds retention)
    : store_(std::move(store)), retentionMs_(retention.count()), thread_([this] { Run(); }) {}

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

void HistoryWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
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
    if (!prunedOnce_ || record.timeMs - lastPruneMs_ >= kPruneEveryMs) {
      store_->Prune(record.timeMs - retentionMs_);
      lastPruneMs_ = record.timeMs;
      prunedOnce_ = true;
    }
  } catch (const std::exception& e) {
    // Anything the store throws is a failure to report, never the end of
    // the thread (which would end the process).
    error = e.what();
  }
  if (error.empty() || error == lastError_) {
    lastError_ = error;
    return;
  }
  lastError_ = error;
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(error);
}
