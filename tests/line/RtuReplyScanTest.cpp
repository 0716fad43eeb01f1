/*
 * Feeds byte sequences, as a serial line might deliver them, to the scan that looks for unit 1's
 * reply, and checks what it reports. The sequences are joined from whole frames, noise bytes and
 * cut or damaged frames, and each goes through one helper together with the request that was sent.
 * The result is a reply found at an offset, a reply still under way, or nothing, with flags for a
 * skipped echo, a bad CRC and a copy that could be either echo or reply. The request matters
 * because a line may echo it ahead of the reply.
 */
#include "line/RtuReplyScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Well-known example frames of Modbus RTU, CRC included.
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const Bytes kReadReply{0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84};
const Bytes kWriteSingle{0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
// Unit 2's reply to a read of two registers holding 0x0183 and 0x0200:
// from its fourth byte on, the look of an exception of unit 1 with a
// broken CRC.
const Bytes kOtherUnitsReply{0x02, 0x03, 0x04, 0x01, 0x83, 0x02, 0x00, 0x38, 0x47};

// The unit address is fixed at 1, so frames that begin with 0x02 belong to someone else. A test
// that says nothing about the echo runs with it unknown.
RtuReplyScan Scan(const Bytes& bytes, const Bytes& request, LineEcho echo = LineEcho::Unknown) {
  return ScanRtuReply(bytes.data(), bytes.size(), 1, request.data(), request.size(), echo);
}

TEST(RtuReplyScan, TheCrcIsModbus) {
  // The CRC travels low byte first: the frame ends in 0x84, 0x0A, which is the value 0x0A84.
  EXPECT_EQ(RtuCrc(kReadRequest.data(), 6), 0x0A84);
  EXPECT_EQ(RtuCrc(kReadReply.data(), 5), 0x8479);
}

TEST(RtuReplyScan, FindsTheReplyWhereverItBegins) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::size_t offset;
    bool echo;
  };
  // Offsets count everything before the reply: a noise byte and the 8-byte echo put it at 9. In
  // the row with the extra 0x01, the scan must not settle on the first byte that matches the
  // address.
  const std::vector<Case> cases = {
      {"alone", kReadReply, 0, false},
      {"after a noise byte", Join({{0xFF}, kReadReply}), 1, false},
      {"after three noise bytes", Join({{0xA5, 0x5A, 0x13}, kReadReply}), 3, false},
      {"after a noise byte that is the unit's address", Join({{0x01}, kReadReply}), 1, false},
      {"before noise", Join({kReadReply, {0xFF, 0x00}}), 0, false},
      {"after the request's echo", Join({kReadRequest, kReadReply}), 8, true},
      {"after a noise byte and the request's echo", Join({{0xFF}, kReadRequest, kReadReply}), 9, true},
      {"after another unit's reply", Join({{0x02, 0x03, 0x02, 0x00, 0x01, 0x3D, 0x84}, kReadReply}), 7, false},
      {"after another unit's reply holding 01 83", Join({kOtherUnitsReply, kReadReply}), 9, false},
  };
  for (const Case& c : cases) {
    const RtuReplyScan scan = Scan(c.bytes, kReadRequest);
    EXPECT_EQ(scan.state, RtuReplyScan::State::Found) << c.name;
    EXPECT_EQ(scan.offset, c.offset) << c.name;
    EXPECT_EQ(scan.length, kReadReply.size()) << c.name;
    EXPECT_EQ(scan.echoSkipped, c.echo) << c.name;
  }
}

TEST(RtuReplyScan, AWriteSinglesCopyIsItsEchoOrItsReplyAsTheLineTells) {
  // An exception sets the top bit of the function, so 0x86 answers function 6. Unlike a normal
  // reply to a single write, it cannot be mistaken for the request's echo.
  const Bytes exception{0x01, 0x86, 0x02, 0xC3, 0xA1};
  struct Case {
    std::string name;
    Bytes bytes;
    LineEcho echo;
    RtuReplyScan::State state;
    std::size_t offset;
    bool echoSkipped, loneCopy;
  };
  using S = RtuReplyScan::State;
  // The reply to a single write has the same bytes as the request, so one copy alone is ambiguous.
  // With the echo unknown it is reported as found and marked loneCopy; on an echoing line it is
  // the echo and the reply is still missing; on a line without echo it is plainly the reply.
  const std::vector<Case> cases = {
      {"two copies, echo unknown", Join({kWriteSingle, kWriteSingle}), LineEcho::Unknown, S::Found, 8, true, false},
      {"two copies after noise, echo unknown", Join({{0xFF}, kWriteSingle, kWriteSingle}), LineEcho::Unknown,
       S::Found, 9, true, false},
      {"copy and exception, echo unknown", Join({kWriteSingle, exception}), LineEcho::Unknown, S::Found, 8, true,
       false},
      {"a lone copy, echo unknown", kWriteSingle, LineEcho::Unknown, S::Found, 0, false, true},
      {"a lone copy after noise, echo unknown", Join({{0xFF}, kWriteSingle}), LineEcho::Unknown, S::Found, 1, false,
       true},
      {"two copies on an echoing line", Join({kWriteSingle, kWriteSingle}), LineEcho::Yes, S::Found, 8, true, false},
      {"a lone copy on an echoing line", kWriteSingle, LineEcho::Yes, S::Nothing, 0, true, false},
      {"a lone copy after noise on an echoing line", Join({{0xFF}, kWriteSingle}), LineEcho::Yes, S::Nothing, 0,
       true, false},
      {"a copy on a line that does not echo", kWriteSingle, LineEcho::No, S::Found, 0, false, false},
  };
  for (const Case& c : cases) {
    const RtuReplyScan scan = Scan(c.bytes, kWriteSingle, c.echo);
    EXPECT_EQ(scan.state, c.state) << c.name;
    // Rows that expect Nothing carry 0 as a filler, so their offset is not compared.
    if (c.state == S::Found) {
      EXPECT_EQ(scan.offset, c.offset) << c.name;
    }
    EXPECT_EQ(scan.echoSkipped, c.echoSkipped) << c.name;
    EXPECT_EQ(scan.loneCopy, c.loneCopy) << c.name;
  }
}

TEST(RtuReplyScan, TellsWhatCameInsteadOfAReply) {
  Bytes broken = kReadReply;
  // The flipped bit lies in a data byte, which leaves address, function and length intact, so only
  // the CRC fails.
  broken[4] ^= 0x40;
  const RtuReplyScan bad = Scan(broken, kReadRequest);
  EXPECT_EQ(bad.state, RtuReplyScan::State::Nothing);
  EXPECT_TRUE(bad.badCrc);

  // Another unit's whole frame is no bad frame of this one: the wait for
  // the reply goes on.
  const RtuReplyScan other = Scan(kOtherUnitsReply, kReadRequest);
  EXPECT_EQ(other.state, RtuReplyScan::State::Nothing);
  EXPECT_FALSE(other.badCrc);

  const RtuReplyScan cut = Scan(Bytes(kReadReply.begin(), kReadReply.begin() + 4), kReadRequest);
  EXPECT_EQ(cut.state, RtuReplyScan::State::Pending);
  EXPECT_EQ(cut.pendingHave, 4u);
  // The third byte announces 2 data bytes: 3 header bytes, 2 of data and 2 of CRC make 7.
  EXPECT_EQ(cut.pendingNeed, 7u);

  // A babbling line: the start of a "reply" of another address promising
  // 250 bytes, then zeros.
  const RtuReplyScan babble = Scan({0xFF, 0x03, 0xFA, 0x00, 0x00, 0x00}, kReadRequest);
  EXPECT_EQ(babble.state, RtuReplyScan::State::Nothing);
  EXPECT_FALSE(babble.badCrc);

  const RtuReplyScan echoOnly = Scan(kReadRequest, kReadRequest);
  EXPECT_EQ(echoOnly.state, RtuReplyScan::State::Nothing);
  EXPECT_TRUE(echoOnly.echoSkipped);

  const RtuReplyScan echoUnderWay = Scan(Bytes(kReadRequest.begin(), kReadRequest.begin() + 3), kReadRequest);
  // Three bytes that match the start of the request are not dismissed as noise, as the rest may
  // still arrive.
  EXPECT_EQ(echoUnderWay.state, RtuReplyScan::State::Pending);

  // An echo after a noise byte is still the echo, not a reply cut short.
  const RtuReplyScan echoAfterNoise = Scan(Join({{0xFF}, kReadRequest}), kReadRequest);
  EXPECT_EQ(echoAfterNoise.state, RtuReplyScan::State::Nothing);
  EXPECT_TRUE(echoAfterNoise.echoSkipped);
  // One noise byte plus the 8 bytes of the request.
  EXPECT_EQ(echoAfterNoise.echoEnd, 9u);
}

}  // namespace
