#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "RtuRequestFramer.h"

// Reads Modbus RTU request frames, for any address, from a serial line
// (libmodbus's own reader drops frames for other addresses, and tavik-sim
// may serve several). Frames end at the line's silence of 3.5 characters
// at its baud rate, or sooner when their length and CRC show them whole
// (see RtuRequestFramer).
class RtuLineReader {
 public:
  RtuLineReader(int fd, std::chrono::nanoseconds frameSilence);

  // The next request frame, address to CRC; empty when none came within
  // `wait` or a signal broke the wait.
  std::vector<std::uint8_t> Next(std::chrono::milliseconds wait);

 private:
  int fd_;
  std::chrono::nanoseconds frameSilence_;
  RtuRequestFramer framer_;
};
