#include <gtest/gtest.h>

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
    Clock::duration silence;
  };
  // 3.5 characters of 10 bits up to 19200 baud, a fixed 1.75 ms above.
  const Case cases[] = {
      {9600, Bits(35, 9600)}, {19200, Bits(35, 19200)}, {38400, 1750us}, {115200, 1750us}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    WirePace pace(c.baud, 2ms);
    const Clock::time_point t0{1s};
    const Clock::duration expected = Bits(10 * (8 + 45), c.baud) + c.silence + 2ms;
    EXPECT_EQ(pace.ReplyDue(kRead20, sizeof kRead20, t0) - t0, expected);
  }
}

TEST(WirePace, NineSixHundredBaudInMilliseconds) {
  // 53 bytes at 960 a second, 3.5 characters and 2 ms: 60.85 ms.
  WirePace pace(9600, 2ms);
  const Clock::time_point t0{};
  const auto due = pace.ReplyDue(kRead20, sizeof kRead20, t0 + 5s) - (t0 + 5s);
  const double millis = std::chrono::duration<double, std::milli>(due).count();
  EXPECT_NEAR(millis, 60.854, 0.001);
}

TEST(WirePace, ARequestWaitsForTheWireToBeFree) {
  WirePace pace(9600, 0ms);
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

TEST(WirePace, ReplyLengthOfEachFunction) {
  struct Case {
    std::uint8_t function;
    unsigned count;
    std::size_t length;
  };
  const Case cases[] = {
      {3, 20, 45},  {4, 1, 7},  {3, 125, 255}, {1, 10, 7}, {2, 8, 6},
      {6, 0x1234, 8}, {5, 0xFF00, 8}, {16, 2, 8}, {15, 9, 8},
      {0x2B, 0, 5},  // not a function the unit knows: an exception
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.function));
    const std::uint8_t request[] = {1, c.function, 0, 0, std::uint8_t(c.count >> 8),
                                    std::uint8_t(c.count), 0, 0};
    EXPECT_EQ(RtuReplyLength(request, sizeof request), c.length);
  }
  EXPECT_EQ(RtuReplyLength(kRead20, 4), 5u);  // cut short
}
