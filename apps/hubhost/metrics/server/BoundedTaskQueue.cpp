/*
 * Runs jobs in the order pushed on a fixed set of threads, holding Push back while the queue is
 * full. Push and Work wait on one condition variable for opposite changes, so every change wakes
 * all waiters and each rechecks its own condition.
 */
#include "metrics/server/BoundedTaskQueue.h"

BoundedTaskQueue::BoundedTaskQueue(std::size_t workers, std::size_t waiting) : waiting_(waiting) {
  // The threads use the mutex, queue and flag at once: workers_ is declared last so that these
  // exist first.
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() {
  Close();
  Join();
}

void BoundedTaskQueue::Push(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || jobs_.size() < waiting_; });
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void BoundedTaskQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void BoundedTaskQueue::Join() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void BoundedTaskQueue::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // closed, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    changed_.notify_all();  // a place for Push
    job();
  }
}
