#include "RtuRequestFramer.h"

#include <algorithm>

namespace {

constexpr std::size_t kMinFrame = 4;    // address, function, CRC
constexpr std::size_t kMaxFrame = 256;  // address, 253 bytes of PDU, CRC
constexpr unsigned kMaxAddress = 247;   // 0 is a broadcast, 248..255 reserved

// What the first bytes of a candidate frame tell of its length.
struct Shape {
  enum Kind { NotAFrame, NeedMore, ToEnd, Known } kind;
  std::size_t length = 0;  // with Known: address to CRC
};

// A byte count at `at`, which is followed by that many bytes and `tail`
// more (the CRC and any fixed fields after the counted ones).
Shape Counted(const std::uint8_t* frame, std::size_t have, std::size_t at, std::size_t tail) {
  if (have <= at) return {Shape::NeedMore};
  return {Shape::Known, at + 1 + frame[at] + tail};
}

// The request length of the standard functions whose length their first
// bytes give: address + PDU + CRC.
Shape RequestShape(const std::uint8_t* frame, std::size_t have) {
  if (frame[0] > kMaxAddress || frame[1] == 0) return {Shape::NotAFrame};
  switch (frame[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:  // address and quantity or value
      return {Shape::Known, 8};
    case 7: case 11: case 12: case 17:  // no data
      return {Shape::Known, 4};
    case 15: case 16:  // address, quantity, byte count, the bytes
      return Counted(frame, have, 6, 2);
    case 20: case 21:  // a byte count, the sub-requests
      return Counted(frame, have, 2, 2);
    case 22:  // address, AND mask, OR mask
      return {Shape::Known, 10};
    case 23:  // read address and quantity, write address and quantity, byte count, the bytes
      return Counted(frame, have, 10, 2);
    case 24:  // FIFO pointer address
      return {Shape::Known, 6};
    case 43:  // encapsulated interface: read device identification has two bytes more
      if (have < 3) return {Shape::NeedMore};
      return frame[2] == 0x0E ? Shape{Shape::Known, 7} : Shape{Shape::ToEnd};
    default:  // diagnostics (its data depends on the sub-function), the rest
      return {Shape::ToEnd};
  }
}

bool CrcHolds(const std::uint8_t* frame, std::size_t length) {
  const std::uint16_t crc = RtuCrc(frame, length - 2);
  return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

}  // namespace

std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

void RtuRequestFramer::Add(const std::uint8_t* bytes, std::size_t count) {
  held_.insert(held_.end(), bytes, bytes + count);
  if (held_.size() > kMaxHeld) held_.erase(held_.begin(), held_.end() - kMaxHeld);
}

std::vector<std::uint8_t> RtuRequestFramer::Next() {
  // Offsets before `keep` can start no frame whatever bytes follow; the
  // first one that still may is where the bytes held begin afterwards.
  std::size_t keep = held_.size();
  for (std::size_t at = 0; at + kMinFrame <= held_.size(); ++at) {
    const std::uint8_t* frame = held_.data() + at;
    const std::size_t have = held_.size() - at;
    const Shape shape = RequestShape(frame, have);
    std::size_t length = 0;   // of the frame found here
    bool mayComplete = false;  // more bytes could still make a frame here
    switch (shape.kind) {
      case Shape::Known:
        if (shape.length > kMaxFrame) break;
        if (shape.length > have) mayComplete = true;
        else if (CrcHolds(frame, shape.length)) length = shape.length;
        break;
      case Shape::ToEnd:
        if (have > kMaxFrame) break;
        if (CrcHolds(frame, have)) length = have;
        else mayComplete = have < kMaxFrame;
        break;
      case Shape::NeedMore:
        mayComplete = true;
        break;
      case Shape::NotAFrame:
        break;
    }
    if (mayComplete) keep = std::min(keep, at);
    if (length > 0) {
      std::vector<std::uint8_t> found(frame, frame + length);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at + length));
      return found;
    }
  }
  keep = std::min(keep, held_.size() >= kMinFrame ? held_.size() - kMinFrame + 1 : 0);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep));
  return {};
}
