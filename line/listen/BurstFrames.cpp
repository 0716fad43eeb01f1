#include "line/listen/BurstFrames.h"

#include <algorithm>

#include "line/RtuReplyScan.h"

namespace {

constexpr std::size_t kMinFrame = 4;  // address, function, CRC

bool CrcHolds(const std::uint8_t* frame, std::size_t length) {
  if (length < kMinFrame) return false;
  const std::uint16_t crc = RtuCrc(frame, length - 2);
  return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// The lengths a frame of the function in `frame[1]` may have, as a request
// and as a reply, from what of it is there (`have` bytes, 2 or more).
std::vector<std::size_t> FrameLengths(const std::uint8_t* frame, std::size_t have) {
  const std::uint8_t function = frame[1];
  if (function & 0x80) return {5};
  switch (function) {
    case 1: case 2: case 3: case 4:
      if (have < 3) return {8};
      return {8, 5u + frame[2]};
    case 5: case 6:
      return {8};
    case 15: case 16:
      if (have < 7) return {8};
      return {8, 9u + frame[6]};
    default:
      return {};
  }
}

std::uint16_t Word(const std::uint8_t* frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// Whether a frame of `length` bytes is one its function allows: a request
// within Modbus's limits, a reply whose byte count fits. A frame followed
// by a zero byte has a CRC that holds one byte longer (the CRC's own
// property), and such a length must not be taken for a frame.
bool Plausible(const std::uint8_t* frame, std::size_t length) {
  const std::uint8_t function = frame[1];
  if (function & 0x80) return length == 5;
  switch (function) {
    case 1: case 2:
      if (length == 5u + frame[2] && frame[2] >= 1) return true;
      return length == 8 && Word(frame, 4) >= 1 && Word(frame, 4) <= 2000;
    case 3: case 4:
      if (length == 5u + frame[2] && frame[2] >= 2 && frame[2] % 2 == 0) return true;
      return length == 8 && Word(frame, 4) >= 1 && Word(frame, 4) <= 125;
    case 15: case 16:
      return length == 8 || length == 9u + frame[6];
    default:
      return true;
  }
}

// The lengths at which a frame whose CRC holds starts at `at`.
std::vector<std::size_t> HoldingAt(const std::uint8_t* bytes, std::size_t length, std::size_t at) {
  std::vector<std::size_t> holding;
  const std::size_t have = length - at;
  if (have < kMinFrame) return holding;
  const std::vector<std::size_t> lengths = FrameLengths(bytes + at, have);
  for (std::size_t candidate : lengths) {
    if (candidate <= have && CrcHolds(bytes + at, candidate) && Plausible(bytes + at, candidate)) {
      holding.push_back(candidate);
    }
  }
  // A function of no length known here: the rest of the burst, where its
  // CRC holds.
  if (lengths.empty() && CrcHolds(bytes + at, have)) holding.push_back(have);
  return holding;
}

// The length of the frame that starts at `at`, its CRC holding; 0 for none.
// Where the CRC holds at more than one length, the one after which the
// burst ends or another frame starts is taken, else the shortest.
std::size_t FrameAt(const std::uint8_t* bytes, std::size_t length, std::size_t at) {
  const std::vector<std::size_t> holding = HoldingAt(bytes, length, at);
  for (std::size_t candidate : holding) {
    if (at + candidate == length || !HoldingAt(bytes, length, at + candidate).empty()) {
      return candidate;
    }
  }
  return holding.empty() ? 0 : *std::min_element(holding.begin(), holding.end());
}

}  // namespace

std::vector<HeardPiece> BurstFrames(const HeardBurst& burst, std::chrono::nanoseconds character) {
  const std::uint8_t* bytes = burst.bytes.data();
  const std::size_t length = burst.bytes.size();
  std::vector<HeardPiece> pieces;
  const auto add = [&](HeardPiece::Kind kind, std::size_t from, std::size_t to) {
    HeardPiece piece;
    piece.kind = kind;
    piece.bytes.assign(bytes + from, bytes + to);
    piece.end = burst.end - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                character * static_cast<long>(length - to));
    pieces.push_back(std::move(piece));
  };
  const auto addUnframed = [&](std::size_t from, std::size_t to) {
    const std::size_t have = to - from;
    bool fits = false;
    if (have >= kMinFrame) {
      for (std::size_t candidate : FrameLengths(bytes + from, have)) fits = fits || candidate == have;
    }
    add(fits ? HeardPiece::Kind::BadCrc : HeardPiece::Kind::Noise, from, to);
  };
  std::size_t unframed = 0;  // where the bytes that made no frame yet begin
  for (std::size_t at = 0; at < length;) {
    const std::size_t frame = FrameAt(bytes, length, at);
    if (frame == 0) {
      ++at;
      continue;
    }
    if (unframed < at) addUnframed(unframed, at);
    add(HeardPiece::Kind::Frame, at, at + frame);
    at += frame;
    unframed = at;
  }
  if (unframed < length) addUnframed(unframed, length);
  return pieces;
}
