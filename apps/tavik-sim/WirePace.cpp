#include "WirePace.h"

#include "SerialTiming.h"

namespace {
constexpr std::size_t kAddressAndCrc = 3;
constexpr std::size_t kExceptionReply = kAddressAndCrc + 2;
}  // namespace

WirePace::WirePace(int baud, int characterBits, Clock::duration turnaround)
    : baud_(baud),
      characterBits_(characterBits),
      silence_(serial_timing::FrameSilence(baud, characterBits)),
      turnaround_(turnaround) {}

WirePace::Clock::duration WirePace::Crossing(std::size_t bytes) const {
  // From bits, not from a rounded character time, so that a long frame is
  // not short by a rounding per character.
  return std::chrono::nanoseconds(static_cast<long long>(bytes) * characterBits_ * 1000000000LL / baud_);
}

WirePace::Clock::time_point WirePace::ReplyDue(const std::uint8_t* request, std::size_t length,
                                               Clock::time_point arrived) {
  const Clock::time_point requestStart = arrived > wireFree_ ? arrived : wireFree_;
  const Clock::time_point replyStart = requestStart + Crossing(length) + silence_ + turnaround_;
  const Clock::time_point replyEnd = replyStart + Crossing(RtuReplyLength(request, length));
  wireFree_ = replyEnd + silence_;
  return replyEnd;
}

std::size_t RtuReplyLength(const std::uint8_t* request, std::size_t length) {
  // As the simulated unit answers (AnswerRequestPdu): reads of function 3,
  // writes of functions 6 and 16; an exception for any other function and
  // for a count or a frame length out of the rules. A count is never taken
  // from a request the unit refuses, so that the wait stays within a frame.
  if (length < 8) return kExceptionReply;
  const unsigned count = (request[4] << 8) | request[5];
  switch (request[1]) {
    case 3:  // registers, two bytes each
      if (length != 8 || count < 1 || count > 125) return kExceptionReply;
      return kAddressAndCrc + 2 + 2 * std::size_t{count};
    case 6:  // the register and its value echoed
      return length == 8 ? kAddressAndCrc + 5 : kExceptionReply;
    case 16:  // the first register and the count echoed
      if (count < 1 || count > 123 || request[6] != 2 * count || length != 9 + 2 * count) {
        return kExceptionReply;
      }
      return kAddressAndCrc + 5;
    default:
      return kExceptionReply;
  }
}
