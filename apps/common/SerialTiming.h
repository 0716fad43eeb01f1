#pragma once

#include <chrono>

// The timing of a Modbus RTU serial line at its baud rate and character
// length: a start bit, 8 data bits, a parity bit or none, one or two stop
// bits; 10 bits a character at 8N1, 11 at 8E1, 8O1 or 8N2.
namespace serial_timing {

// Bits one character takes on the wire. `parity` is libmodbus's letter
// ('N', 'E', 'O').
int CharacterBits(char parity, int stopBits);

// How long one character takes to cross the line.
std::chrono::nanoseconds Character(int baud, int characterBits);

// The silence that ends a frame: 3.5 characters, but a fixed 1.75 ms above
// 19200 baud, where the serial line's rules stop shrinking it with the rate
// so that a slave's timer need not be so fine.
std::chrono::nanoseconds FrameSilence(int baud, int characterBits);

}  // namespace serial_timing
