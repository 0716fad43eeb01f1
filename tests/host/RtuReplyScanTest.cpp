/*
 * Feeds ScanRtuReply buffers as a serial line might deliver them, and checks where it finds the
 * reply to a request or what it reports instead. Scan fixes the unit's address at 1 and hands over
 * the request as well, which the scanner needs to tell an echo from a reply. A result is Found
 * with an offset and length, Pending while a frame may still be completed, or Nothing, with flags
 * for a bad CRC and a skipped echo.
 */
#include "host/RtuReplyScan.h"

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
// The normal reply to a write of one register repeats the request byte for byte, so its echo and
// its reply look the same.
const Bytes kWriteSingle{0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};

RtuReplyScan Scan(const Bytes& bytes, const Bytes& request, bool lineEchoes = false) {
  return ScanRtuReply(bytes.data(), bytes.size(), 1, request.data(), request.size(), lineEchoes);
}

TEST(RtuReplyScan, TheCrcIsModbus) {
  // The CRC covers all but the last two bytes and travels low byte first: 84 0A on the wire is
  // 0x0A84.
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
  // The offset is the length of whatever comes first: 8 for the echoed request, 7 for the other
  // unit's frame. A stray 0x01 looks like the start of a frame from the unit, so the scan has to
  // go on to the next byte when that start leads nowhere.
  const std::vector<Case> cases = {
      {"alone", kReadReply, 0, false},
      {"after a noise byte", Join({{0xFF}, kReadReply}), 1, false},
      {"after three noise bytes", Join({{0xA5, 0x5A, 0x13}, kReadReply}), 3, false},
      {"after a noise byte that is the unit's address", Join({{0x01}, kReadReply}), 1, false},
      {"before noise", Join({kReadReply, {0xFF, 0x00}}), 0, false},
      {"after the request's echo", Join({kReadRequest, kReadReply}), 8, true},
      {"after another unit's reply", Join({{0x02, 0x03, 0x02, 0x00, 0x01, 0x3D, 0x84}, kReadReply}), 7, false},
  };
  for (const Case& c : cases) {
    const RtuReplyScan scan = Scan(c.bytes, kReadRequest);
    EXPECT_EQ(scan.state, RtuReplyScan::State::Found) << c.name;
    EXPECT_EQ(scan.offset, c.offset) << c.name;
    EXPECT_EQ(scan.length, kReadReply.size()) << c.name;
    EXPECT_EQ(scan.echoSkipped, c.echo) << c.name;
  }
}

// Without a known echo the first copy has to be accepted as the reply, at offset 0. On an echoing
// line the first 8 bytes are the request coming back, and the reply starts at 8.
TEST(RtuReplyScan, AWriteSinglesEchoIsSkippedOnlyOnALineSeenToEcho) {
  const Bytes twice = Join({kWriteSingle, kWriteSingle});
  const RtuReplyScan unknown = Scan(twice, kWriteSingle, false);
  EXPECT_EQ(unknown.state, RtuReplyScan::State::Found);
  EXPECT_EQ(unknown.offset, 0u);
  const RtuReplyScan echoing = Scan(twice, kWriteSingle, true);
  EXPECT_EQ(echoing.state, RtuReplyScan::State::Found);
  EXPECT_EQ(echoing.offset, 8u);
  EXPECT_TRUE(echoing.echoSkipped);
}

TEST(RtuReplyScan, TellsWhatCameInsteadOfAReply) {
  Bytes broken = kReadReply;
  // Turns the data byte 0x01 into 0x41 and leaves the CRC as it was.
  broken[4] ^= 0x40;
  const RtuReplyScan bad = Scan(broken, kReadRequest);
  EXPECT_EQ(bad.state, RtuReplyScan::State::Nothing);
  EXPECT_TRUE(bad.badCrc);

  // The third byte, a count of 2, already gives the full length: 3 bytes of header, 2 of data and
  // 2 of CRC make 7.
  const RtuReplyScan cut = Scan(Bytes(kReadReply.begin(), kReadReply.begin() + 4), kReadRequest);
  EXPECT_EQ(cut.state, RtuReplyScan::State::Pending);
  EXPECT_EQ(cut.pendingHave, 4u);
  EXPECT_EQ(cut.pendingNeed, 7u);

  // A babbling line: the start of a "reply" of another address promising
  // 250 bytes, then zeros.
  const RtuReplyScan babble = Scan({0xFF, 0x03, 0xFA, 0x00, 0x00, 0x00}, kReadRequest);
  // Waiting for the promised bytes would hold up the exchange for a frame that is not from unit 1.
  EXPECT_EQ(babble.state, RtuReplyScan::State::Nothing);
  EXPECT_FALSE(babble.badCrc);

  const RtuReplyScan echoOnly = Scan(kReadRequest, kReadRequest);
  EXPECT_EQ(echoOnly.state, RtuReplyScan::State::Nothing);
  EXPECT_TRUE(echoOnly.echoSkipped);

  // Three bytes of an echo may still grow into the whole of it, so the scan keeps waiting.
  const RtuReplyScan echoUnderWay = Scan(Bytes(kReadRequest.begin(), kReadRequest.begin() + 3), kReadRequest);
  EXPECT_EQ(echoUnderWay.state, RtuReplyScan::State::Pending);
}

}  // namespace
