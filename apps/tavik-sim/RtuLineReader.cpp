#include "RtuLineReader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

RtuLineReader::RtuLineReader(int fd, std::chrono::nanoseconds frameSilence)
    : fd_(fd), frameSilence_(frameSilence) {}

std::vector<std::uint8_t> RtuLineReader::Next(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + wait;
  while (true) {
    std::vector<std::uint8_t> frame = framer_.Next();
    if (!frame.empty()) return frame;
    // Bytes held wait for the rest of their frame, up to a silence; with
    // none held, the line is watched until `until`. Past it, the caller
    // gets its turn even on a line that never falls silent.
    const std::chrono::nanoseconds left(until - Clock::now());
    if (left.count() <= 0) return {};
    const bool holding = framer_.Holding();
    const std::chrono::nanoseconds timeout = holding ? std::min(frameSilence_, left) : left;
    const timespec waitFor{static_cast<time_t>(timeout.count() / 1000000000),
                           static_cast<long>(timeout.count() % 1000000000)};
    pollfd ready{fd_, POLLIN, 0};
    const int events = ppoll(&ready, 1, &waitFor, nullptr);
    if (events < 0) return {};  // a signal: the caller looks whether to stop
    if (events == 0) {
      if (holding && timeout == frameSilence_) framer_.Silence();
      continue;
    }
    std::uint8_t bytes[RtuRequestFramer::kMaxHeld];
    const ssize_t got = read(fd_, bytes, sizeof bytes);
    if (got <= 0) return {};
    framer_.Add(bytes, static_cast<std::size_t>(got));
  }
}
