#include "line/RtuReplyScan.h"

#include <algorithm>

namespace {

// The length of a reply frame of `function` from its first bytes, address
// to CRC; 0 while it cannot be told yet, -1 for a function no reply has.
long FrameLength(const std::uint8_t* frame, std::size_t have) {
  const std::uint8_t function = frame[1];
  if (function & 0x80) return 5;
  switch (function) {
    case 1: case 2: case 3: case 4:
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

void MarkPending(RtuReplyScan& scan, std::size_t have, std::size_t need) {
  if (scan.state == RtuReplyScan::State::Pending) return;  // the earliest one counts
  scan.state = RtuReplyScan::State::Pending;
  scan.pendingHave = have;
  scan.pendingNeed = need;
}

// The first frame of `unit` in bytes [from, length) into `scan`.
void ScanFrames(const std::uint8_t* bytes, std::size_t length, std::size_t from, int unit,
                RtuReplyScan& scan) {
  for (std::size_t at = from; at < length; ++at) {
    const std::size_t have = length - at;
    if (have < 2) {
      if (bytes[at] == unit) MarkPending(scan, have, 0);
      continue;
    }
    const long frameLength = FrameLength(bytes + at, have);
    const bool whole = frameLength > 0 && static_cast<std::size_t>(frameLength) <= have;
    const bool crcHolds = whole && CrcHolds(bytes + at, static_cast<std::size_t>(frameLength));
    if (bytes[at] != unit) {
      // A whole frame of another address: stepped over, so that the unit's
      // address inside it is not taken for the start of a reply.
      if (crcHolds) at += static_cast<std::size_t>(frameLength) - 1;
      continue;
    }
    if (frameLength < 0) continue;
    if (!whole) {
      MarkPending(scan, have, static_cast<std::size_t>(frameLength));
      continue;
    }
    if (crcHolds) {
      scan.state = RtuReplyScan::State::Found;
      scan.offset = at;
      scan.length = static_cast<std::size_t>(frameLength);
      return;
    }
    scan.badCrc = true;
  }
}

// Where the first whole copy of `request` begins in `bytes`, or `length`;
// `arriving` tells of a copy whose start ends what arrived.
std::size_t FindCopy(const std::uint8_t* bytes, std::size_t length, const std::uint8_t* request,
                     std::size_t requestLength, std::size_t& arriving) {
  arriving = 0;
  for (std::size_t at = 0; at < length; ++at) {
    const std::size_t seen = std::min(length - at, requestLength);
    if (!std::equal(bytes + at, bytes + at + seen, request)) continue;
    if (seen == requestLength) return at;
    if (arriving == 0) arriving = seen;
  }
  return length;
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
                          const std::uint8_t* request, std::size_t requestLength, LineEcho echo) {
  RtuReplyScan scan;
  const bool replyRepeatsRequest = requestLength == 8 && (request[1] == 5 || request[1] == 6);
  // On a line known not to echo, the copy of such a request is its reply.
  if (requestLength == 0 || (replyRepeatsRequest && echo == LineEcho::No)) {
    ScanFrames(bytes, length, 0, unit, scan);
    return scan;
  }
  std::size_t arriving = 0;
  const std::size_t copy = FindCopy(bytes, length, request, requestLength, arriving);
  if (copy == length) {
    ScanFrames(bytes, length, 0, unit, scan);
    // The echo still arriving comes before any reply.
    if (scan.state != RtuReplyScan::State::Found && arriving > 0) {
      scan.state = RtuReplyScan::State::Pending;
      scan.pendingHave = arriving;
      scan.pendingNeed = requestLength;
    }
    return scan;
  }
  scan.echoSkipped = true;
  scan.echoEnd = copy + requestLength;
  ScanFrames(bytes, length, scan.echoEnd, unit, scan);
  if (scan.state == RtuReplyScan::State::Found || !replyRepeatsRequest || echo == LineEcho::Yes) {
    return scan;
  }
  // A lone copy on a line not known to echo: the reply, unless another
  // frame of the unit follows it.
  RtuReplyScan lone;
  lone.state = RtuReplyScan::State::Found;
  lone.offset = copy;
  lone.length = requestLength;
  lone.loneCopy = true;
  return lone;
}
