/*
 * Checks the pause kept between frames, by a table for the serial default and by single calls for
 * TCP and for a pause given in seconds.
 */
#include <gtest/gtest.h>

#include "line/LinePause.h"

using std::chrono::microseconds;

TEST(LinePause, SerialDefaultIsTheFrameSilenceAtTheBaudRateAndCharacterLength) {
  struct Case {
    int baud;
    int characterBits;  // 10 at 8N1; 11 with parity or two stop bits
    long long micros;
  };
  // 3.5 characters at the rate, rounded up to the microsecond; 1750 above
  // 19200 whatever the framing.
  const Case cases[] = {
      {1200, 10, 29167}, {2400, 10, 14584}, {4800, 10, 7292}, {9600, 10, 3646},
      {19200, 10, 1823}, {38400, 10, 1750}, {57600, 10, 1750}, {115200, 10, 1750},
      {1200, 11, 32084}, {9600, 11, 4011},  {19200, 11, 2006}, {38400, 11, 1750},
      {9600, 12, 4375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.characterBits) + " bits");
    // At 9600 baud and 10 bits, 35 bit times last 3645.83 microseconds, hence 3646.
    EXPECT_EQ(LinePause(std::nullopt, false, c.baud, c.characterBits), microseconds(c.micros));
  }
}

TEST(LinePause, NoneOverTcpAndAGivenPauseWins) {
  EXPECT_EQ(LinePause(std::nullopt, true, 9600, 10), microseconds(0));
  EXPECT_EQ(LinePause(0.03, false, 9600, 11), microseconds(30000));
  EXPECT_EQ(LinePause(0.03, true, 9600, 10), microseconds(30000));
  // Zero counts as a given pause, not as an unset one: the 32084 of 1200 baud with 11 bits does
  // not come back.
  EXPECT_EQ(LinePause(0.0, false, 1200, 11), microseconds(0));
}
