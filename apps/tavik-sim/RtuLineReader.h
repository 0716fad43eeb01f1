#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RtuRequestFramer.h"

// Reads Modbus RTU request frames, for any address, from a serial line
// (libmodbus's own reader drops frames for other addresses, and tavik-sim
// may serve several). Frames end at the line's silence of 3.5 characters
// at its baud rate and character length, or sooner when their length and CRC show them whole
// (see RtuRequestFramer).
//
// A two-wire adapter's receiver hears its own transmitter: what tavik-sim
// sends comes back to it at once. Heard back byte for byte right after it
// went out, it is dropped: the reply to a write of one register is the
// write itself, and answering its echo would set off an echo without end.
class RtuLineReader {
 public:
  using Clock = std::chrono::steady_clock;

  // `characterBits`: 10 for 8N1, 11 with parity or two stop bits.
  RtuLineReader(int fd, int baud, int characterBits);

  // The next request frame, address to CRC; empty when none came within
  // `wait` or a signal broke the wait.
  std::vector<std::uint8_t> Next(std::chrono::milliseconds wait);
  // Bytes just written to the line, whose echo may come back.
  void Sent(const std::vector<std::uint8_t>& bytes);

 private:
  void Heard(const std::uint8_t* bytes, std::size_t count);
  void EndEcho();

  int fd_;
  std::chrono::nanoseconds character_;
  std::chrono::nanoseconds frameSilence_;
  RtuRequestFramer framer_;
  // What was sent and may come back until echoUntil_; its first
  // heardBack_ bytes have.
  std::vector<std::uint8_t> echo_;
  std::size_t heardBack_ = 0;
  Clock::time_point echoUntil_{};
};
