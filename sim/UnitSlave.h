#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/UnitRegisters.h"

// The unit's Modbus slave: answers one request PDU (function code first)
// from `registers` and writes the reply PDU to `out` (room for 253 bytes).
// Reads of function 3, writes of functions 6 and 16 (applied, then echoed);
// exception 1 for other functions, 2 for addresses the unit does not serve,
// 3 for malformed requests. Returns the reply length.
std::size_t AnswerRequestPdu(UnitRegisters& registers, const std::uint8_t* request,
                             std::size_t length, std::uint8_t* out);
