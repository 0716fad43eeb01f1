/*
 * Finds a unit's reply in raw bytes from an RTU line. ScanRtuReply first passes over an echo of
 * the request, then tries each remaining byte as the start of a frame. FrameLength tells how long
 * such a frame must be and CrcHolds, through RtuCrc, whether it is intact. No state is kept
 * between calls, so a caller passes everything received so far each time.
 */
#include "host/RtuReplyScan.h"

#include <algorithm>

namespace {

// The length of a reply frame of `function` from its first bytes, address
// to CRC; 0 while it cannot be told yet, -1 for a function no reply has.
long FrameLength(const std::uint8_t* frame, std::size_t have) {
  const std::uint8_t function = frame[1];
  if (function & 0x80) return 5;
  switch (function) {
    case 1: case 2: case 3: case 4:
      // Address, function, byte count and two CRC bytes make 5: two registers give a byte count of
      // 4, hence 9 bytes.
      return have < 3 ? 0 : 5L + frame[2];
    case 5: case 6: case 15: case 16:
      return 8;
    default:
      return -1;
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

RtuReplyScan ScanRtuReply(const std::uint8_t* bytes, std::size_t length, int unit,
                          const std::uint8_t* request, std::size_t requestLength,
                          bool lineEchoes) {
  RtuReplyScan scan;
  std::size_t start = 0;
  // The echo comes first, while the request is still going out.
  const bool replyRepeatsRequest = requestLength == 8 && request[1] == 6;
  if (requestLength > 0 && (lineEchoes || !replyRepeatsRequest)) {
    // With nothing received yet, the empty prefix matches too, so the result is Pending with 0 of
    // requestLength bytes.
    const std::size_t seen = std::min(length, requestLength);
    if (std::equal(bytes, bytes + seen, request)) {
      if (seen < requestLength) {
        scan.state = RtuReplyScan::State::Pending;
        scan.pendingHave = seen;
        scan.pendingNeed = requestLength;
        return scan;
      }
      scan.echoSkipped = true;
      start = requestLength;
    }
  }
  for (std::size_t at = start; at < length; ++at) {
    if (bytes[at] != unit) continue;
    const std::size_t have = length - at;
    if (have < 2) {
      if (scan.state != RtuReplyScan::State::Pending) {
        scan.state = RtuReplyScan::State::Pending;
        scan.pendingHave = have;
        scan.pendingNeed = 0;
      }
      continue;
    }
    const long frameLength = FrameLength(bytes + at, have);
    if (frameLength < 0) continue;
    if (frameLength == 0 || static_cast<std::size_t>(frameLength) > have) {
      // Only the earliest unfinished candidate is recorded. The scan goes on, because that start
      // may be noise and a whole frame behind it still wins.
      if (scan.state != RtuReplyScan::State::Pending) {
        scan.state = RtuReplyScan::State::Pending;
        scan.pendingHave = have;
        scan.pendingNeed = static_cast<std::size_t>(frameLength);
      }
      continue;
    }
    if (CrcHolds(bytes + at, static_cast<std::size_t>(frameLength))) {
      scan.state = RtuReplyScan::State::Found;
      scan.offset = at;
      scan.length = static_cast<std::size_t>(frameLength);
      return scan;
    }
    // Moves on by one byte, not by frameLength: a chance match of the address may overlap the real
    // reply.
    scan.badCrc = true;
  }
  return scan;
}
