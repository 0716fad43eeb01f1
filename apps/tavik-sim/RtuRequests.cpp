#include "RtuRequests.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Longest silence inside a frame; a frame is written at once, so any gap
// is far shorter than this even on a loaded machine.
constexpr int kByteGapMs = 100;

bool ReadExactly(int fd, std::uint8_t* to, int count, int waitMs) {
  int got = 0;
  while (got < count) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, got == 0 ? waitMs : kByteGapMs) <= 0) return false;
    const ssize_t n = read(fd, to + got, static_cast<std::size_t>(count - got));
    if (n <= 0) return false;
    got += static_cast<int>(n);
  }
  return true;
}

std::uint16_t Crc16(const std::uint8_t* bytes, int length) {
  std::uint16_t crc = 0xFFFF;
  for (int i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

int Broken(int fd) {
  tcflush(fd, TCIFLUSH);
  return -1;
}

}  // namespace

int ReadRtuRequest(int fd, std::uint8_t* frame, int capacity, int waitMs) {
  if (!ReadExactly(fd, frame, 1, waitMs)) return 0;
  if (!ReadExactly(fd, frame + 1, 1, kByteGapMs)) return Broken(fd);
  const std::uint8_t function = frame[1];
  int length = 0;
  if (function == 15 || function == 16) {
    // Address, quantity and byte count, then the bytes.
    if (!ReadExactly(fd, frame + 2, 5, kByteGapMs)) return Broken(fd);
    length = 7 + frame[6] + 2;
  } else if (function >= 1 && function <= 6) {
    length = 8;
  } else {
    // A function the unit does not know: the rest is whatever comes before
    // the line falls quiet.
    length = 2;
    while (length < capacity && ReadExactly(fd, frame + length, 1, kByteGapMs)) ++length;
    if (length < 4) return Broken(fd);
    const std::uint16_t crc = Crc16(frame, length - 2);
    if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8)) return Broken(fd);
    return length;
  }
  if (length > capacity) return Broken(fd);
  const int have = (function == 15 || function == 16) ? 7 : 2;
  if (!ReadExactly(fd, frame + have, length - have, kByteGapMs)) return Broken(fd);
  const std::uint16_t crc = Crc16(frame, length - 2);
  if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8)) return Broken(fd);
  return length;
}
