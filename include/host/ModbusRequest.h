#pragma once

#include <array>
#include <cstdint>

// One Modbus request as a device issued it: read holding registers (3),
// write single register (6) or write multiple registers (16).
struct ModbusRequest {
  // Limits of one request: 125 registers to read, 123 to write (Modbus
  // application protocol, functions 3 and 16).
  static constexpr unsigned kMaxRead = 125;
  static constexpr unsigned kMaxWrite = 123;

  std::uint8_t function = 0;
  std::uint16_t address = 0;
  std::uint16_t count = 0;                      // registers read or written
  std::array<std::uint16_t, kMaxWrite> values{};  // values written (function 6: values[0])
};
