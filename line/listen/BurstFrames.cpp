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

// Whether a frame whose CRC holds starts at `at`, or the burst ends there.
bool FrameOrEndAt(const std::uint8_t* bytes, std::size_t length, std::size_t at) {
  const std::size_t have = length - at;
  if (have == 0) return true;
  if (have < kMinFrame) return false;
  for (std::size_t candidate : FrameLengths(bytes + at, have)) {
    if (candidate <= have && CrcHolds(bytes + at, candidate)) return true;
  }
  return CrcHolds(bytes + at, have);
}

// The length of the frame that starts at `at`, its CRC holding; 0 for none.
// The rest of the burst is a frame of any function where its CRC holds.
// Where the CRC holds at more than one length (a reply's first 8 bytes may
// pass for a request by chance), the one after which the burst ends or
// another frame starts is taken, else the longest.
std::size_t FrameAt(const std::uint8_t* bytes, std::size_t length, std::size_t at) {
  const std::size_t have = length - at;
  if (have < kMinFrame) return 0;
  std::vector<std::size_t> holding;
  for (std::size_t candidate : FrameLengths(bytes + at, have)) {
    if (candidate <= have && CrcHolds(bytes + at, candidate)) holding.push_back(candidate);
  }
  if (CrcHolds(bytes + at, have)) holding.push_back(have);
  std::size_t best = 0;
  for (std::size_t candidate : holding) {
    if (FrameOrEndAt(bytes, length, at + candidate)) return candidate;
    best = std::max(best, candidate);
  }
  return best;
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
