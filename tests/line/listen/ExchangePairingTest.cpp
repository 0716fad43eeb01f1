// The frames of a burst and the exchanges they pair into, on a clock the
// test sets. Frames are made with the test's own CRC.
#include "line/listen/ExchangePairing.h"

#include <gtest/gtest.h>

#include "line/listen/BurstFrames.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Kind = HeardPiece::Kind;
using Outcome = HeardExchange::Outcome;

const std::chrono::steady_clock::time_point kStart{};
// Ten bits at 9600 baud take 1041.67 microseconds, rounded here to 1042.
constexpr std::chrono::nanoseconds kCharacter = 1042us;  // 9600 baud 8N1

// Appends the Modbus CRC: start at 0xFFFF, shift right through each byte with 0xA001, then send
// the low byte first. Being separate from the code under test, it would not share a mistake made
// there.
Bytes WithCrc(Bytes frame) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : frame) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// The high byte of the count is fixed at 0, so counts up to 255 fit. The frame is 8 bytes long, a
// length the pause and end times below rely on.
Bytes Read(int unit, int first, int count) {
  return WithCrc({std::uint8_t(unit), 3, std::uint8_t(first >> 8), std::uint8_t(first), 0,
                  std::uint8_t(count)});
}

// Register i holds the value i, so the data can be predicted: two registers give 0, 0, 0, 1. The
// frame is 5 bytes longer than its data, 9 bytes for two registers.
Bytes ReadReply(int unit, int count) {
  Bytes frame{std::uint8_t(unit), 3, std::uint8_t(2 * count)};
  for (int i = 0; i < count; ++i) {
    frame.push_back(0);
    frame.push_back(std::uint8_t(i));
  }
  return WithCrc(frame);
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The time is that of the frame's end, not its start; a start has to be worked out from the
// frame's length and the character time.
HeardPiece Frame(Bytes bytes, std::chrono::milliseconds at) {
  return HeardPiece{Kind::Frame, std::move(bytes), kStart + at};
}

TEST(BurstFramesTest, CutsABurstByItsFramesLengthsAndCrcs) {
  const Bytes request = Read(1, 2100, 2);
  const Bytes reply = ReadReply(1, 2);
  Bytes badCrc = ReadReply(1, 2);
  // Only the CRC is damaged, so the length still fits a reply and the piece is expected whole as
  // BadCrc rather than as noise.
  badCrc.back() ^= 0x55;
  // Byte count 4 makes this a 9-byte reply, and the cut has to fall after the ninth byte.
  const Bytes chance = WithCrc({1, 3, 4, 0x00, 0xf5, 0x01, 0xc2});
  struct Case {
    const char* name;
    Bytes burst;
    std::vector<std::pair<Kind, Bytes>> pieces;
  };
  const std::vector<Case> cases = {
      {"one frame", request, {{Kind::Frame, request}}},
      {"a request and its reply read together", Joined({request, reply}),
       {{Kind::Frame, request}, {Kind::Frame, reply}}},
      {"noise before a frame", Joined({{0xff, 0x00}, reply}),
       {{Kind::Noise, {0xff, 0x00}}, {Kind::Frame, reply}}},
      {"a reply whose CRC does not hold", badCrc, {{Kind::BadCrc, badCrc}}},
      {"a request, then a broken reply", Joined({request, badCrc}),
       {{Kind::Frame, request}, {Kind::BadCrc, badCrc}}},
      {"bytes of no frame's length", {1, 3, 4, 0, 0}, {{Kind::Noise, {1, 3, 4, 0, 0}}}},
      // A frame and a zero byte hold a CRC one byte longer.
      {"a reply, then a zero byte", Joined({reply, {0x00}}),
       {{Kind::Frame, reply}, {Kind::Noise, {0x00}}}},
      {"a short reply, then noise that begins with zero", Joined({ReadReply(2, 1), {0x00, 0xff}}),
       {{Kind::Frame, ReadReply(2, 1)}, {Kind::Noise, {0x00, 0xff}}}},
      // The reply's first 8 bytes hold a CRC too, as a request's would.
      {"a reply that begins like a request", Joined({Read(1, 2173, 2), chance}),
       {{Kind::Frame, Read(1, 2173, 2)}, {Kind::Frame, chance}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<HeardPiece> pieces = BurstFrames({c.burst, kStart + 100ms}, kCharacter);
    // The loop below indexes both lists, so a differing size must end the test here.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].kind, c.pieces[i].first) << i;
      EXPECT_EQ(pieces[i].bytes, c.pieces[i].second) << i;
    }
    // The last piece ends with the burst; the ones before it as many
    // characters earlier as bytes followed them.
    EXPECT_EQ(pieces.back().end, kStart + 100ms);
    if (pieces.size() > 1) {
      // For two noise bytes before a 9-byte reply, the noise ends 9 x 1.042 ms before the burst
      // does, at 90.622 ms.
      EXPECT_EQ(pieces.front().end,
                kStart + 100ms - kCharacter * static_cast<long>(c.burst.size() - pieces[0].bytes.size()));
    }
  }
}

TEST(ExchangePairingTest, PairsEachRequestWithTheReplyThatFollowsIt) {
  ExchangePairing pairing(1s, kCharacter);
  std::vector<HeardExchange> done;
  pairing.Heard(Frame(Read(1, 2100, 2), 0ms), done);
  EXPECT_TRUE(done.empty());
  // The timeout runs from the end of the request.
  EXPECT_EQ(pairing.TimesOutAt(), kStart + 1s);
  pairing.Heard(Frame(ReadReply(1, 2), 12ms), done);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].unit, 1);
  EXPECT_EQ(done[0].function, 3);
  EXPECT_EQ(done[0].first, 2100);
  EXPECT_EQ(done[0].count, 2);
  EXPECT_EQ(done[0].outcome, Outcome::Reply);
  // Measured from the end of the request to the end of the reply, so it includes the time the
  // reply took on the line.
  EXPECT_EQ(done[0].ms, 12.0);
  EXPECT_EQ(done[0].reply, Bytes({3, 4, 0, 0, 0, 1}));  // the PDU
  // The master's pause: from the reply's end to the next request's start
  // (8 characters before its end).
  pairing.Heard(Frame(Read(1, 2130, 4), 32ms), done);
  ASSERT_EQ(pairing.MasterPause().count, 1u);
  // The reply ended at 12 ms and the next request at 32 ms; taking off 8.336 ms for its 8
  // characters leaves 11.664 ms.
  EXPECT_NEAR(pairing.MasterPause().min, 20 - 8 * 1.042, 0.01);
  const HeardUnit& unit = pairing.Units().at(1);
  // The second request counts as soon as it is heard, though it is still open.
  EXPECT_EQ(unit.requests, 2u);
  EXPECT_EQ(unit.replies, 1u);
  EXPECT_EQ(unit.replyMs.max, 12.0);
}

TEST(ExchangePairingTest, WhatBecomesOfARequest) {
  Bytes badCrc = ReadReply(1, 2);
  badCrc[3] ^= 1;
  struct Case {
    const char* name;
    std::vector<HeardPiece> after;  // what follows a read of 2 registers of unit 1 at 0 ms
    Outcome outcome;
    std::uint64_t crcErrors, exceptions, timeouts, noise;
  };
  // A request can close well before its 1 s is up: any following request, even the same one
  // repeated, ends it as a timeout. A broken reply closes it too, but as BadCrc. Noise and another
  // unit's reply leave it open, which is why the last row needs a further request to end it. Noise
  // is counted in bytes, so the two stray bytes give 2.
  const std::vector<Case> cases = {
      {"an exception", {Frame(WithCrc({1, 0x83, 2}), 10ms)}, Outcome::Exception, 0, 1, 0, 0},
      {"a reply with a bad CRC", {{Kind::BadCrc, badCrc, kStart + 10ms}}, Outcome::BadCrc, 1, 0, 0, 0},
      {"another unit's request first", {Frame(Read(2, 2100, 2), 300ms)}, Outcome::Timeout, 0, 0, 1, 0},
      {"the same request again (a retry)", {Frame(Read(1, 2100, 2), 300ms)}, Outcome::Timeout, 0, 0, 1, 0},
      {"noise, then the reply",
       {{Kind::Noise, {0xff, 0xfe}, kStart + 5ms}, Frame(ReadReply(1, 2), 10ms)},
       Outcome::Reply, 0, 0, 0, 2},
      {"another unit's reply is no answer", {Frame(ReadReply(2, 2), 10ms), Frame(Read(1, 2139, 9), 20ms)},
       Outcome::Timeout, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangePairing pairing(1s, kCharacter);
    std::vector<HeardExchange> done;
    pairing.Heard(Frame(Read(1, 2100, 2), 0ms), done);
    for (const HeardPiece& piece : c.after) pairing.Heard(piece, done);
    // Some rows leave a later request open, so only the first finished exchange is examined, and
    // it must exist before it is indexed.
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done[0].outcome, c.outcome);
    EXPECT_EQ(done[0].first, 2100);
    // A broken reply has a response time as well; only a timeout has none.
    EXPECT_EQ(done[0].ms.has_value(), c.outcome != Outcome::Timeout);
    const HeardUnit& unit = pairing.Units().at(1);
    EXPECT_EQ(unit.crcErrors, c.crcErrors);
    EXPECT_EQ(unit.exceptions, c.exceptions);
    EXPECT_EQ(unit.timeouts, c.timeouts);
    EXPECT_EQ(unit.noise, c.noise);
  }
}

TEST(ExchangePairingTest, ARequestUnansweredForTheTimeoutTimesOut) {
  ExchangePairing pairing(500ms, kCharacter);
  std::vector<HeardExchange> done;
  pairing.Heard(Frame(Read(7, 2100, 1), 0ms), done);
  pairing.Quiet(kStart + 499ms, done);
  EXPECT_TRUE(done.empty());
  // The limit is inclusive: at 499 ms the request is still open, at exactly 500 ms it is closed.
  pairing.Quiet(kStart + 500ms, done);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome, Outcome::Timeout);
  EXPECT_FALSE(pairing.TimesOutAt());
  // Late: answers nothing, and is told as noise of its unit.
  pairing.Heard(Frame(ReadReply(7, 1), 600ms), done);
  EXPECT_EQ(done.size(), 1u);
  // The whole late frame counts, 3 header bytes, 2 of data and 2 of CRC; that this equals the unit
  // number is chance.
  EXPECT_EQ(pairing.Units().at(7).noise, 7u);
  EXPECT_EQ(pairing.Units().at(7).replies, 0u);
}

TEST(ExchangePairingTest, BroadcastsAwaitNothingAndWritesAreEchoed) {
  ExchangePairing pairing(1s, kCharacter);
  std::vector<HeardExchange> done;
  const Bytes write = WithCrc({1, 6, 0x0b, 0xb8, 0, 1});
  // Unit 0 is the broadcast address, which no unit answers, so the request is counted but opens no
  // exchange.
  pairing.Heard(Frame(WithCrc({0, 6, 0x0b, 0xb8, 0, 1}), 0ms), done);
  EXPECT_FALSE(pairing.TimesOutAt());
  pairing.Heard(Frame(write, 10ms), done);
  // The same bytes twice mean an answer here, whereas a repeated read is a retry that times out
  // the first. The function decides which.
  pairing.Heard(Frame(write, 20ms), done);  // a single write's reply is its echo
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].outcome, Outcome::Reply);
  EXPECT_EQ(done[0].function, 6);
  // 0x0BB8 is 3000.
  EXPECT_EQ(done[0].first, 3000);
  EXPECT_EQ(pairing.Units().at(0).requests, 1u);
  EXPECT_EQ(pairing.Units().at(0).timeouts, 0u);
  // Noise with nothing awaited is the line's.
  pairing.Heard({Kind::Noise, {0, 0, 0}, kStart + 30ms}, done);
  EXPECT_EQ(pairing.LineNoise(), 3u);
}

}  // namespace
