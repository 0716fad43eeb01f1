#pragma once

#include <chrono>

// The timing of a Modbus RTU serial line at its baud rate, 8N1: ten bits a
// character on the wire.
namespace serial_timing {

// How long one character takes to cross the line.
std::chrono::nanoseconds Character(int baud);

// The silence that ends a frame: 3.5 characters, but a fixed 1.75 ms above
// 19200 baud, where the serial line's rules stop shrinking it with the rate
// so that a slave's timer need not be so fine.
std::chrono::nanoseconds FrameSilence(int baud);

}  // namespace serial_timing
