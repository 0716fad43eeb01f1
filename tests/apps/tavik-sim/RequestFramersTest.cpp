// tavik-sim's framing of requests without a line: the bytes a serial line
// or a TCP connection may carry, fed in the pieces a read may return.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MbapFramer.h"
#include "RtuRequestFramer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Rtu(Bytes frame) {
  const std::uint16_t crc = RtuCrc(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kRead = Rtu({0x01, 0x03, 0x08, 0x68, 0x00, 0x05});
const Bytes kWrite = Rtu({0x02, 0x10, 0x0B, 0xB8, 0x00, 0x02, 0x04, 0x00, 0x0B, 0x00, 0x16});
const Bytes kIdentification = Rtu({0x01, 0x2B, 0x0E, 0x01, 0x00});
const Bytes kDiagnostics = Rtu({0x01, 0x08, 0x00, 0x00, 0x12, 0x34});
const Bytes kOtherUnitsReply = Rtu({0x09, 0x03, 0x02, 0x00, 0x2A});
// The unit's clock set to 2024-01-01 02:30:42 (registers 2206..2211). Its
// bytes from the second on read as unit 16's diagnostics (fc 8) whose CRC
// holds once the seconds' word is in.
const Bytes kClockWrite = Rtu({0x01, 0x10, 0x08, 0x9E, 0x00, 0x06, 0x0C, 0x07, 0xE8, 0x00, 0x01,
                               0x00, 0x01, 0x00, 0x02, 0x00, 0x1E, 0x00, 0x2A});

// A write of four registers whose eight data bytes are a read to unit 1,
// with its CRC: the read is no frame of its own.
const Bytes kWriteHoldingARead =
    Rtu(Join({{0x01, 0x10, 0x0B, 0xB8, 0x00, 0x04, 0x08}, kRead}));

struct RtuCase {
  std::string name;
  std::vector<Bytes> reads;  // what each read returns, no silence between
  std::vector<Bytes> frames;
};

// A frame as a slow line's reads return it: a byte at a time.
std::vector<Bytes> ByteByByte(const Bytes& frame) {
  std::vector<Bytes> reads;
  for (std::uint8_t byte : frame) reads.push_back({byte});
  return reads;
}

std::vector<Bytes> FramesOf(const std::vector<Bytes>& reads) {
  RtuRequestFramer framer;
  std::vector<Bytes> found;
  for (const Bytes& read : reads) {
    framer.Add(read.data(), read.size());
    for (Bytes frame = framer.Next(); !frame.empty(); frame = framer.Next()) found.push_back(frame);
  }
  return found;
}

TEST(RtuRequestFramer, FindsRequestsInWhatALineCarries) {
  const Bytes split = kWrite;
  const std::vector<RtuCase> cases = {
      {"a read", {kRead}, {kRead}},
      {"a write of two registers in three pieces",
       {Bytes(split.begin(), split.begin() + 3), Bytes(split.begin() + 3, split.begin() + 7),
        Bytes(split.begin() + 7, split.end())},
       {kWrite}},
      {"two requests in one read", {Join({kRead, kWrite})}, {kRead, kWrite}},
      {"read device identification, by its length", {Join({kIdentification, kRead})},
       {kIdentification, kRead}},
      {"diagnostics, whole once the bytes so far carry its CRC", {kDiagnostics}, {kDiagnostics}},
      {"diagnostics in two pieces", {Bytes(kDiagnostics.begin(), kDiagnostics.begin() + 4),
                                     Bytes(kDiagnostics.begin() + 4, kDiagnostics.end())},
       {kDiagnostics}},
      {"a stray byte read with the request", {Join({{0x01}, kRead})}, {kRead}},
      {"a frame cut short read with the request",
       {Join({Bytes(kRead.begin(), kRead.begin() + 4), kRead})}, {kRead}},
      {"another unit's reply read with the request", {Join({kOtherUnitsReply, kRead})}, {kRead}},
      {"a request with a broken CRC", {Join({Bytes(kRead.begin(), kRead.end() - 1), {0x00}})}, {}},
      {"a code of 0x80 or above, framed by its CRC", {Rtu({0x01, 0x85, 0x00})},
       {Rtu({0x01, 0x85, 0x00})}},
      {"an address above 247 starts no frame", {Rtu({0xF8, 0x03, 0x08, 0x68, 0x00, 0x05})}, {}},
      {"a write read a byte at a time, whose bytes so far end in a CRC of another frame",
       ByteByByte(kClockWrite), {kClockWrite}},
      {"a write whose data is a read frame", {kWriteHoldingARead}, {kWriteHoldingARead}},
      {"diagnostics, then a read in the same read", {Join({kDiagnostics, kRead})},
       {kDiagnostics, kRead}},
  };
  for (const RtuCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FramesOf(c.reads), c.frames);
    // The same bytes from a slow line find the same frames.
    EXPECT_EQ(FramesOf(ByteByByte(Join(c.reads))), c.frames) << "read a byte at a time";
  }
}

TEST(RtuRequestFramer, NoiseReadAByteAtATimeFormsNoFrame) {
  // Every few hundred bytes, the bytes from one offset or another up to the
  // last one carry a CRC; only a frame of a known length at a later offset
  // is taken between silences, and such a one comes about once in a
  // million bytes.
  std::uint32_t state = 12345;
  Bytes noise(20000);
  for (std::uint8_t& byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  EXPECT_EQ(FramesOf(ByteByByte(noise)).size(), 0u);
}

TEST(RtuRequestFramer, ASilenceDropsWhatFormedNoFrame) {
  RtuRequestFramer framer;
  // Half a request to unit 1, then a silence, then the rest: no frame, and
  // the next request is found whole.
  framer.Add(kRead.data(), 4);
  EXPECT_TRUE(framer.Next().empty());
  framer.Silence();
  EXPECT_FALSE(framer.Holding());
  framer.Add(kRead.data() + 4, kRead.size() - 4);
  EXPECT_TRUE(framer.Next().empty());
  framer.Silence();
  framer.Add(kRead.data(), kRead.size());
  EXPECT_EQ(framer.Next(), kRead);
}

TEST(RtuRequestFramer, ASilenceEndsWhatOnlyItCanEnd) {
  RtuRequestFramer framer;
  // Diagnostics behind a byte that starts no frame: of unknown length, it
  // ends at the silence.
  framer.Add(Join({{0xFF}, kDiagnostics}).data(), kDiagnostics.size() + 1);
  EXPECT_TRUE(framer.Next().empty());
  framer.Silence();
  EXPECT_EQ(framer.Next(), kDiagnostics);
  // A write cut short, a read inside what would be its data: the read waits
  // for the write to end, which the silence does.
  const Bytes cutShort = Join({{0x01, 0x10, 0x0B, 0xB8, 0x00, 0x05, 0x0A}, kRead});
  framer.Add(cutShort.data(), cutShort.size());
  EXPECT_TRUE(framer.Next().empty());
  framer.Silence();
  EXPECT_EQ(framer.Next(), kRead);
  EXPECT_TRUE(framer.Next().empty());
}

TEST(RtuRequestFramer, ALineThatNeverFallsSilentHoldsABoundedTail) {
  RtuRequestFramer framer;
  const Bytes babble(3 * RtuRequestFramer::kMaxHeld, 0x2B);  // unit 43, fc 43 over and over
  framer.Add(babble.data(), babble.size());
  EXPECT_TRUE(framer.Next().empty());
  framer.Add(kRead.data(), kRead.size());
  EXPECT_EQ(framer.Next(), kRead);
}

Bytes Mbap(std::uint16_t transaction, const Bytes& pdu, std::uint16_t protocol = 0) {
  const std::size_t length = pdu.size() + 1;
  Bytes adu;
  for (unsigned value : {unsigned{transaction}, unsigned{protocol}, static_cast<unsigned>(length)}) {
    adu.push_back(static_cast<std::uint8_t>(value >> 8));
    adu.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  adu.push_back(0x01);  // the unit
  for (std::uint8_t byte : pdu) adu.push_back(byte);
  return adu;
}

const Bytes kReadPdu = {0x03, 0x08, 0x68, 0x00, 0x05};

// "t:PDU" for each request, "t:oversize fc" for an ADU too long.
std::vector<std::string> RequestsOf(const Bytes& stream, std::size_t piece) {
  MbapFramer framer;
  std::vector<std::string> found;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    framer.Add(stream.data() + at, std::min(piece, stream.size() - at));
    while (std::optional<MbapRequest> request = framer.Next()) {
      std::string text = std::to_string(request->transaction) + ":";
      if (request->oversize) text += "oversize ";
      for (std::uint8_t byte : request->pdu) text += std::to_string(byte) + " ";
      found.push_back(text);
    }
  }
  return found;
}

TEST(MbapFramer, FramesByTheLengthFieldInAnyPieces) {
  Bytes oversize = Mbap(3, Bytes(297, 0x10));
  struct Case {
    std::string name;
    Bytes stream;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"two reads", Join({Mbap(1, kReadPdu), Mbap(2, kReadPdu)}),
       {"1:3 8 104 0 5 ", "2:3 8 104 0 5 "}},
      {"another function with data, then a read",
       Join({Mbap(1, {0x2B, 0x0E, 0x01, 0x00}), Mbap(2, kReadPdu)}),
       {"1:43 14 1 0 ", "2:3 8 104 0 5 "}},
      {"protocol id 1 is dropped", Join({Mbap(1, kReadPdu, 1), Mbap(2, kReadPdu)}),
       {"2:3 8 104 0 5 "}},
      {"length 0 and length 1 are dropped",
       Join({{0, 7, 0, 0, 0, 0}, {0, 8, 0, 0, 0, 1, 1}, Mbap(2, kReadPdu)}), {"2:3 8 104 0 5 "}},
      {"an ADU of 304 bytes, then a read", Join({oversize, Mbap(4, kReadPdu)}),
       {"3:oversize 16 ", "4:3 8 104 0 5 "}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, c.stream.size()}) {
      SCOPED_TRACE(c.name + ", in pieces of " + std::to_string(piece));
      EXPECT_EQ(RequestsOf(c.stream, piece), c.requests);
    }
  }
}

}  // namespace
