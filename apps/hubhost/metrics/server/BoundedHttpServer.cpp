#include "metrics/server/BoundedHttpServer.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "metrics/server/DeadlineStream.h"

namespace {

// The library deletes the task queue it is given when its loop ends; the
// queue itself belongs to the server, whose Stop must reach it.
class BorrowedQueue : public httplib::TaskQueue {
 public:
  explicit BorrowedQueue(BoundedTaskQueue& queue) : queue_(queue) {}
  void enqueue(std::function<void()> fn) override { queue_.Push(std::move(fn)); }
  void shutdown() override {
    queue_.Close();
    queue_.Join();
  }

 private:
  BoundedTaskQueue& queue_;
};

}  // namespace

BoundedHttpServer::BoundedHttpServer(const Limits& limits)
    : limits_(limits), queue_(limits.workers, limits.waiting), stop_(eventfd(0, EFD_CLOEXEC)) {
  if (stop_ < 0) throw std::runtime_error("the metrics server: no eventfd");
  new_task_queue = [this] { return new BorrowedQueue(queue_); };
}

BoundedHttpServer::~BoundedHttpServer() {
  queue_.Close();
  queue_.Join();
  close(stop_);
}

void BoundedHttpServer::WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

void BoundedHttpServer::Stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
  stop();
  queue_.Close();
}

// The library's own loop waits on a client a read timeout per byte, without
// end for one that trickles, and past a stop: this one waits at most the
// limits, and not at all once stopped.
bool BoundedHttpServer::process_and_close_socket(int socket) {
  DeadlineStream stream(socket, stop_);
  bool served = false;
  for (std::size_t left = keep_alive_max_count_; left > 0 && stream.AwaitRequest(limits_.idle);
       --left) {
    const auto deadline = DeadlineStream::Clock::now() + limits_.request;
    stream.SetDeadline(deadline);
    bool closed = false;
    served = process_request(stream, left == 1, closed, nullptr);
    // A request cut off at its deadline is answered 400 as a malformed
    // one: what its client sends next is no request either.
    if (!served || closed || DeadlineStream::Clock::now() >= deadline) break;
  }
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  return served;
}
