#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

class StopFlag;

// How to reach a real unit.
struct LineSettings {
  std::string serialDevice;  // Modbus RTU on this device ...
  int baud = 9600;
  char parity = 'N';         // ... 8 data bits, parity 'N' none, 'E' even or 'O' odd,
  int stopBits = 1;          // and 1 or 2 stop bits ...
  std::string tcpHost;       // ... or Modbus TCP to this host (IPv4) and port
  int tcpPort = 502;
  int slave = 1;             // unit address (unit id over TCP)
  bool rs485 = false;        // switch the adapter to RS-485 mode
  bool debug = false;        // raw frames on standard error
  // A 9600-baud unit answers a 125-register read in about 0.3 s; one second
  // leaves room for a slow controller without stalling a pass for long.
  // It bounds the whole exchange, from the request sent to the last byte
  // of its reply, and a TCP connect.
  std::chrono::milliseconds responseTimeout{1000};
  // Quiet time between a reply and the next request: at least the silence
  // that ends a frame at the line's rate and character length (3.6 ms at
  // 9600 baud 8N1, 4.0 ms at 8E1).
  std::chrono::microseconds pause{3646};
  // Ends every wait of the line at once when set (a stop signal); none: the
  // waits run their course.
  const StopFlag* stop = nullptr;
};

// The line could not be set up as its settings ask (no such serial device,
// no RS-485 mode on it): an error of the configuration, not of a unit.
class LineSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
