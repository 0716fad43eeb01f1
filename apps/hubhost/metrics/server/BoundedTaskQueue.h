#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The HTTP server's connections run on a fixed set of workers, with at most
// `waiting` accepted connections kept beside them: Push waits while that many
// wait, so that the server accepts no more and further connections stay in
// the kernel's listen backlog, costing the process no descriptor. Close ends
// every wait: jobs pushed after it are kept regardless (a stopped server's
// job only closes its connection), and the workers end once none is left.
class BoundedTaskQueue {
 public:
  BoundedTaskQueue(std::size_t workers, std::size_t waiting);
  ~BoundedTaskQueue();  // Close and Join
  BoundedTaskQueue(const BoundedTaskQueue&) = delete;
  BoundedTaskQueue& operator=(const BoundedTaskQueue&) = delete;

  void Push(std::function<void()> job);
  void Close();
  // Waits for the workers to run what is queued and end; after Close.
  void Join();

 private:
  void Work();

  const std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};
