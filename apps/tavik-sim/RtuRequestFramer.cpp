#include "RtuRequestFramer.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::size_t kMinFrame = 4;    // address, function, CRC
constexpr std::size_t kMaxFrame = 256;  // address, 253 bytes of PDU, CRC
constexpr unsigned kMaxAddress = 247;   // 0 is a broadcast, 248..255 reserved

// What the first bytes of a candidate frame tell of its length.
struct Shape {
  enum Kind { NotAFrame, NeedMore, ToEnd, Known } kind;
  // Known: the frame's length, address to CRC; NeedMore: the bytes that
  // tell it.
  std::size_t length = 0;
};

// A byte count at `at`, which is followed by that many bytes and `tail`
// more (the CRC and any fixed fields after the counted ones).
Shape Counted(const std::uint8_t* frame, std::size_t have, std::size_t at, std::size_t tail) {
  if (have <= at) return {Shape::NeedMore, at + 1};
  return {Shape::Known, at + 1 + frame[at] + tail};
}

// The request length of the standard functions whose length their first
// bytes give: address + PDU + CRC. From the address and the function code
// (`have` at least 2).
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
      if (have < 3) return {Shape::NeedMore, 3};
      return frame[2] == 0x0E ? Shape{Shape::Known, 7} : Shape{Shape::ToEnd};
    default:  // diagnostics (its data depends on the sub-function), the rest
      return {Shape::ToEnd};
  }
}

// Whether the bytes so far may be a request the simulated unit serves
// (AnswerRequestPdu: functions 3, 6 and 16), of a length it allows: a
// write's quantity of 1 to 123 registers, and their byte count.
bool MayBeServedRequest(const std::uint8_t* frame, std::size_t have) {
  switch (frame[1]) {
    case 3: case 6:
      return true;
    case 16: {
      if (have < 6) return true;
      const unsigned count = (frame[4] << 8) | frame[5];
      return count >= 1 && count <= 123 && (have < 7 || frame[6] == 2 * count);
    }
    default:
      return false;
  }
}

std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  return crc;
}

// CrcStep undone: the register before `byte` from the one after it. A shift
// that dropped a 1 left the polynomial's top bit set, one that dropped a 0
// left it clear.
std::uint16_t CrcStepBack(std::uint16_t crc, std::uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x8000) ? static_cast<std::uint16_t>(((crc ^ 0xA001) << 1) | 1)
                         : static_cast<std::uint16_t>(crc << 1);
  }
  return static_cast<std::uint16_t>(crc ^ byte);
}

// A frame followed by its CRC, low byte first, leaves the register at 0.
constexpr std::uint16_t kCrcOfWholeFrame = 0;

bool CrcHolds(const std::uint8_t* frame, std::size_t length) {
  return RtuCrc(frame, length) == kCrcOfWholeFrame;
}

}  // namespace

std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) crc = CrcStep(crc, bytes[i]);
  return crc;
}

void RtuRequestFramer::Add(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Take(bytes[i]);
}

std::vector<std::uint8_t> RtuRequestFramer::Next() {
  if (ready_.empty()) return {};
  std::vector<std::uint8_t> frame = std::move(ready_.front());
  ready_.pop_front();
  return frame;
}

void RtuRequestFramer::Take(std::uint8_t byte) {
  held_.push_back(byte);
  if (anchored_) anchorCrc_ = CrcStep(anchorCrc_, byte);
  LookAtAnchor();
  const std::uint64_t end = End();
  const auto looked = [this](std::uint64_t start) {
    return start >= from_ && !(anchored_ && start == anchor_);
  };
  // The start whose function code just came in, then those whose byte
  // count or last byte did.
  if (end >= 2 && looked(end - 2)) LookAt(end - 2);
  for (auto due = due_.begin(); due != due_.end() && due->first <= end; due = due_.erase(due)) {
    if (looked(due->second)) LookAt(due->second);
  }
  if (!anchorBlocks_ && !deferred_.empty()) ReleaseDeferred();
  // A start a frame's length back can form a frame no more, but one ending
  // at a silence now.
  if (end > kMaxFrame) from_ = std::max(from_, end - kMaxFrame);
  DropOldBytes();
}

void RtuRequestFramer::LookAtAnchor() {
  anchorBlocks_ = false;
  if (!anchored_) return;
  const std::size_t have = static_cast<std::size_t>(End() - anchor_);
  if (have < 2) return;
  const std::uint8_t* frame = At(anchor_);
  const Shape shape = RequestShape(frame, have);
  switch (shape.kind) {
    case Shape::NeedMore:
      anchorBlocks_ = MayBeServedRequest(frame, have);
      return;
    case Shape::Known:
      if (shape.length > kMaxFrame || have > shape.length) break;
      if (have < shape.length) {
        anchorBlocks_ = MayBeServedRequest(frame, have);
        return;
      }
      if (anchorCrc_ != kCrcOfWholeFrame) break;
      deferred_.clear();  // frames inside this one
      Emit({anchor_, have});
      return;
    case Shape::ToEnd:
      if (have > kMaxFrame) break;
      if (have >= kMinFrame && anchorCrc_ == kCrcOfWholeFrame) Emit({anchor_, have});
      return;
    case Shape::NotAFrame:
      break;
  }
  anchored_ = false;  // no frame starts there
}

void RtuRequestFramer::LookAt(std::uint64_t start) {
  const std::size_t have = static_cast<std::size_t>(End() - start);
  const std::uint8_t* frame = At(start);
  const Shape shape = RequestShape(frame, have);
  if (shape.kind == Shape::NeedMore) {
    due_.emplace(start + shape.length, start);
    return;
  }
  // A frame of unknown length is looked for here only at a silence.
  if (shape.kind != Shape::Known || shape.length > kMaxFrame) return;
  if (have < shape.length) {
    due_.emplace(start + shape.length, start);
  } else if (have == shape.length && CrcHolds(frame, have)) {
    Found({start, have});
  }
}

void RtuRequestFramer::Found(const Frame& frame) {
  if (anchorBlocks_) {
    deferred_.push_back(frame);
  } else {
    Emit(frame);
  }
}

void RtuRequestFramer::Emit(const Frame& frame) {
  const std::uint8_t* bytes = At(frame.start);
  ready_.emplace_back(bytes, bytes + frame.length);
  from_ = anchor_ = frame.start + frame.length;
  anchored_ = true;
  anchorBlocks_ = false;
  anchorCrc_ = RtuCrc(At(from_), static_cast<std::size_t>(End() - from_));
}

void RtuRequestFramer::ReleaseDeferred() {
  // In the order they were found, as they would have been taken unheld.
  std::vector<Frame> frames;
  frames.swap(deferred_);
  for (const Frame& frame : frames) {
    if (frame.start >= from_) Emit(frame);
  }
  LookAtAnchor();
}

void RtuRequestFramer::Silence() {
  // A served request still arriving is cut short: the frames it held back
  // are taken.
  anchored_ = false;
  anchorBlocks_ = false;
  ReleaseDeferred();
  // The earliest start from which the bytes up to here carry their CRC,
  // found by running the CRC back from the end, from what a whole frame
  // leaves: the register comes out as 0xFFFF, its start value, at a start.
  const std::uint64_t end = End();
  std::optional<std::uint64_t> first;
  std::uint16_t crc = kCrcOfWholeFrame;
  for (std::uint64_t start = end; start > from_;) {
    --start;
    crc = CrcStepBack(crc, *At(start));
    const std::size_t length = static_cast<std::size_t>(end - start);
    if (length >= kMinFrame && crc == 0xFFFF &&
        RequestShape(At(start), length).kind == Shape::ToEnd) {
      first = start;
    }
  }
  if (first) Emit({*first, static_cast<std::size_t>(end - *first)});
  held_.clear();
  base_ = from_ = anchor_ = end;
  anchored_ = true;
  anchorCrc_ = 0xFFFF;
  anchorBlocks_ = false;
  deferred_.clear();
  due_.clear();
}

void RtuRequestFramer::DropOldBytes() {
  const std::uint64_t keep = anchored_ ? std::min(from_, anchor_) : from_;
  // Now and then rather than at every byte: what stays is moved down.
  if (keep - base_ < kMaxHeld - kMaxFrame) return;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep - base_));
  base_ = keep;
}
