#include "WirePace.h"

#include "SerialTiming.h"

namespace {
constexpr std::size_t kAddressAndCrc = 3;
constexpr std::size_t kExceptionReply = kAddressAndCrc + 2;
}  // namespace

WirePace::WirePace(int baud, Clock::duration turnaround)
    : baud_(baud), silence_(serial_timing::FrameSilence(baud)), turnaround_(turnaround) {}

WirePace::Clock::duration WirePace::Crossing(std::size_t bytes) const {
  // From bits, not from a rounded character time, so that a long frame is
  // not short by a rounding per character.
  return std::chrono::nanoseconds(static_cast<long long>(bytes) * 10 * 1000000000LL / baud_);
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
  if (length < 6) return kExceptionReply;
  const unsigned count = (request[4] << 8) | request[5];
  switch (request[1]) {
    case 1:
    case 2:  // coils or inputs, eight to a byte
      return kAddressAndCrc + 2 + (count + 7) / 8;
    case 3:
    case 4:  // registers, two bytes each
      return kAddressAndCrc + 2 + 2 * std::size_t{count};
    case 5:
    case 6:
    case 15:
    case 16:  // a write: function, address and value or count echoed
      return kAddressAndCrc + 5;
    default:
      return kExceptionReply;
  }
}
