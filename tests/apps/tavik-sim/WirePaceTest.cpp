#include <gtest/gtest.h>

#include <vector>

#include "WirePace.h"

namespace {

using namespace std::chrono_literals;
using Clock = WirePace::Clock;

// A read of 20 holding registers from unit 1 (the CRC's bytes do not matter
// to the timing): 8 bytes out, 45 back.
const std::uint8_t kRead20[] = {1, 3, 0x08, 0x34, 0, 20, 0, 0};

// The time of `bits` on the wire at `baud`, exactly.
Clock::duration Bits(long long bits, int baud) {
  return std::chrono::nanoseconds(bits * 1000000000LL / baud);
}

}  // namespace

TEST(WirePace, ReplyAfterRequestSilenceTurnaroundAndReply) {
  struct Case {
    int baud;
    int characterBits;  // 10 at 8N1; 11 with parity or two stop bits
    Clock::duration silence;
  };
  // 3.5 characters up to 19200 baud, a fixed 1.75 ms above.
  const Case cases[] = {{9600, 10, Bits(35, 9600)},   {19200, 10, Bits(35, 19200)},
                        {38400, 10, 1750us},          {115200, 10, 1750us},
                        {9600, 11, Bits(77, 2 * 9600)}, {19200, 11, Bits(77, 2 * 19200)},
                        {38400, 11, 1750us}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.characterBits) + " bits");
    WirePace pace(c.baud, c.characterBits, 2ms);
    const Clock::time_point t0{1s};
    const Clock::duration expected = Bits(c.characterBits * (8 + 45), c.baud) + c.silence + 2ms;
    EXPECT_EQ(pace.ReplyDue(kRead20, sizeof kRead20, t0) - t0, expected);
  }
}

TEST(WirePace, NineSixHundredBaudInMilliseconds) {
  // 53 bytes at 960 a second, 3.5 characters and 2 ms: 60.85 ms.
  WirePace pace(9600, 10, 2ms);
  const Clock::time_point t0{};
  const auto due = pace.ReplyDue(kRead20, sizeof kRead20, t0 + 5s) - (t0 + 5s);
  const double millis = std::chrono::duration<double, std::milli>(due).count();
  EXPECT_NEAR(millis, 60.854, 0.001);
}

TEST(WirePace, ARequestWaitsForTheWireToBeFree) {
  WirePace pace(9600, 10, 0ms);
  const Clock::time_point t0{10s};
  const Clock::time_point first = pace.ReplyDue(kRead20, sizeof kRead20, t0);
  const Clock::duration exchange = first - t0;
  const Clock::duration silence = Bits(35, 9600);

  // Sent at once after the reply: it starts crossing after the reply's
  // silence, so that its reply is one exchange and one silence later.
  const Clock::time_point second = pace.ReplyDue(kRead20, sizeof kRead20, first);
  EXPECT_EQ(second - first, silence + exchange);

  // Sent once the line has been quiet a while: timed from its arrival.
  const Clock::time_point late = second + 1s;
  EXPECT_EQ(pace.ReplyDue(kRead20, sizeof kRead20, late) - late, exchange);
}

namespace {

// A request frame to unit 1 (the CRC's two bytes do not matter): function,
// first register, count, then for a write of several registers its byte
// count and values.
std::vector<std::uint8_t> Request(std::uint8_t function, unsigned count, std::size_t values = 0,
                                  std::uint8_t byteCount = 0) {
  std::vector<std::uint8_t> frame = {1, function, 0, 0, std::uint8_t(count >> 8),
                                     std::uint8_t(count)};
  if (function == 16) {
    frame.push_back(byteCount);
    frame.insert(frame.end(), values, 0);
  }
  frame.insert(frame.end(), {0, 0});
  return frame;
}

}  // namespace

TEST(WirePace, ReplyLengthIsTheOneTheUnitSends) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> request;
    std::size_t length;
  };
  const Case cases[] = {
      {"read of 20", Request(3, 20), 45},
      {"read of 1", Request(3, 1), 7},
      {"read of 125, the most", Request(3, 125), 255},
      {"write of one", Request(6, 0x1234), 8},
      {"write of 2", Request(16, 2, 4, 4), 8},
      {"write of 123, the most", Request(16, 123, 246, 246), 8},
      // Refused with a 5-byte exception, whatever count they ask for.
      {"read of 0", Request(3, 0), 5},
      {"read of 126", Request(3, 126), 5},
      {"read of 0xFFFF", Request(3, 0xFFFF), 5},
      {"write of 124", Request(16, 124, 248, 248), 5},
      {"write whose byte count is not its count's", Request(16, 2, 4, 5), 5},
      {"coils, a function the unit does not know", Request(1, 2000), 5},
      {"input registers, a function the unit does not know", Request(4, 125), 5},
      {"function 0x2B", Request(0x2B, 0), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RtuReplyLength(c.request.data(), c.request.size()), c.length);
  }
  EXPECT_EQ(RtuReplyLength(kRead20, 4), 5u);  // cut short
}

TEST(WirePace, AnExceptionIsPacedAsAnException) {
  // 8 bytes out, 5 back at 9600 baud, 3.5 characters and 2 ms: 19.19 ms,
  // not the 285 ms of 125 registers.
  WirePace pace(9600, 10, 2ms);
  const Clock::time_point t0{1s};
  const std::vector<std::uint8_t> request = Request(3, 126);
  const auto due = pace.ReplyDue(request.data(), request.size(), t0) - t0;
  const double millis = std::chrono::duration<double, std::milli>(due).count();
  EXPECT_NEAR(millis, 19.19, 0.01);
}
