#include "line/StopFlag.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

StopFlag::StopFlag() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
}

StopFlag::~StopFlag() {
  close(pipe_[0]);
  close(pipe_[1]);
}

void StopFlag::Set() noexcept {
  set_.store(true, std::memory_order_relaxed);
  const int saved = errno;  // a signal handler leaves errno as it found it
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(pipe_[1], &byte, 1);
  errno = saved;
}

bool StopFlag::SleepUntil(TimePoint time) const {
  for (;;) {
    if (IsSet()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(time - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd wake{pipe_[0], POLLIN, 0};
    // Capped: a wait longer than an int of milliseconds goes round again.
    poll(&wake, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
  }
}
