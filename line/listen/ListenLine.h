#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <linux/serial.h>
#include <termios.h>

#include "line/LineSettings.h"

// A serial line opened to listen only: for reading alone (O_RDONLY), so
// that the kernel refuses any byte written to it, and set to the line's
// rate, parity and stop bits, 8 data bits, raw. Nothing is flushed. With
// `rs485` the driver's RS-485 mode is switched on, as for polling, so that
// an adapter whose transmitter follows RTS keeps it off the bus. The
// termios and RS-485 mode it found are set back when it closes, as
// libmodbus does for the lines hubhost polls.
class ListenLine {
 public:
  // Throws LineSetupError when the device cannot be opened or set up, or
  // std::invalid_argument for a rate the system has no constant for.
  explicit ListenLine(const LineSettings& settings);
  ~ListenLine();
  ListenLine(const ListenLine&) = delete;
  ListenLine& operator=(const ListenLine&) = delete;

  // For poll(): readable when bytes came.
  int Descriptor() const { return fd_; }
  // What arrived, up to `room` bytes: their number, 0 when none was
  // waiting, -1 with errno set when the line failed (the device gone).
  long Read(std::uint8_t* bytes, std::size_t room);

 private:
  int fd_ = -1;
  termios found_{};
  bool rs485_ = false;
  serial_rs485 foundRs485_{};
};
