#include <gtest/gtest.h>

#include "line/LinePause.h"

using std::chrono::microseconds;

TEST(LinePause, SerialDefaultIsTheFrameSilenceAtTheBaudRate) {
  struct Case {
    int baud;
    long long micros;
  };
  // 35 bits at the rate, rounded up to the microsecond; 1750 above 19200.
  const Case cases[] = {
      {1200, 29167}, {2400, 14584}, {4800, 7292}, {9600, 3646}, {19200, 1823},
      {38400, 1750}, {57600, 1750}, {115200, 1750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(LinePause(std::nullopt, false, c.baud), microseconds(c.micros));
  }
}

TEST(LinePause, NoneOverTcpAndAGivenPauseWins) {
  EXPECT_EQ(LinePause(std::nullopt, true, 9600), microseconds(0));
  EXPECT_EQ(LinePause(0.03, false, 9600), microseconds(30000));
  EXPECT_EQ(LinePause(0.03, true, 9600), microseconds(30000));
  EXPECT_EQ(LinePause(0.0, false, 1200), microseconds(0));
}
