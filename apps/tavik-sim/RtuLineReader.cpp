#include "RtuLineReader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "SerialTiming.h"

namespace {

// How late after its bytes crossed the wire an echo may still come: a USB
// adapter hands what it received over once its latency timer runs out
// (16 ms by default), and a loaded machine reads it later still. A master's
// next request comes after it has read the reply and turned around, and a
// request that is byte for byte the reply (the same write again) comes
// after a retry's timeout.
constexpr std::chrono::milliseconds kEchoLatency{50};

}  // namespace

RtuLineReader::RtuLineReader(int fd, int baud, int characterBits)
    : fd_(fd),
      character_(serial_timing::Character(baud, characterBits)),
      frameSilence_(serial_timing::FrameSilence(baud, characterBits)) {}

void RtuLineReader::Sent(const std::vector<std::uint8_t>& bytes) {
  const Clock::time_point now = Clock::now();
  if (now > echoUntil_) EndEcho();
  echo_.insert(echo_.end(), bytes.begin(), bytes.end());
  const auto crossing = character_ * static_cast<long>(echo_.size() - heardBack_);
  echoUntil_ = now + crossing + frameSilence_ + kEchoLatency;
}

void RtuLineReader::EndEcho() {
  // What matched so far was no echo, or is one cut short: the framer has
  // it.
  framer_.Add(echo_.data(), heardBack_);
  echo_.clear();
  heardBack_ = 0;
}

void RtuLineReader::Heard(const std::uint8_t* bytes, std::size_t count) {
  std::size_t matched = 0;
  if (!echo_.empty() && Clock::now() <= echoUntil_) {
    while (matched < count && heardBack_ < echo_.size() && bytes[matched] == echo_[heardBack_]) {
      ++matched;
      ++heardBack_;
    }
    if (heardBack_ == echo_.size()) {
      echo_.clear();  // all of it came back: none of it is a request
      heardBack_ = 0;
    } else if (matched < count) {
      EndEcho();
    }
  } else {
    EndEcho();
  }
  framer_.Add(bytes + matched, count - matched);
}

std::vector<std::uint8_t> RtuLineReader::Next(std::chrono::milliseconds wait) {
  const Clock::time_point until = Clock::now() + wait;
  while (true) {
    std::vector<std::uint8_t> frame = framer_.Next();
    if (!frame.empty()) return frame;
    // Bytes held wait for the rest of their frame, up to a silence; with
    // none held, the line is watched until `until`. Past it, the caller
    // gets its turn even on a line that never falls silent.
    const std::chrono::nanoseconds left(until - Clock::now());
    if (left.count() <= 0) return {};
    const bool holding = framer_.Holding() || heardBack_ > 0;
    const std::chrono::nanoseconds timeout = holding ? std::min(frameSilence_, left) : left;
    const timespec waitFor{static_cast<time_t>(timeout.count() / 1000000000),
                           static_cast<long>(timeout.count() % 1000000000)};
    pollfd ready{fd_, POLLIN, 0};
    const int events = ppoll(&ready, 1, &waitFor, nullptr);
    if (events < 0) return {};  // a signal: the caller looks whether to stop
    if (events == 0) {
      if (holding && timeout == frameSilence_) {
        if (heardBack_ > 0) EndEcho();
        framer_.Silence();
      }
      continue;
    }
    std::uint8_t bytes[RtuRequestFramer::kMaxHeld];
    const ssize_t got = read(fd_, bytes, sizeof bytes);
    if (got <= 0) return {};
    Heard(bytes, static_cast<std::size_t>(got));
  }
}
