/*
 * Answers one request PDU against the register image. The function code is checked first, then
 * length and quantity, then the addresses, and only then are registers read or written, so a
 * refused request changes nothing. Words travel high byte first.
 */
#include "sim/UnitSlave.h"

namespace {

constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

std::size_t Exception(std::uint8_t function, std::uint8_t code, std::uint8_t* out) {
  // The top bit marks an exception: a refused function 3 comes back as 0x83.
  out[0] = static_cast<std::uint8_t>(function | 0x80);
  out[1] = code;
  return 2;
}

std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void PutWord(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::size_t AnswerRequestPdu(UnitRegisters& registers, const std::uint8_t* request,
                             std::size_t length, std::uint8_t* out) {
  // Without a function code there is nothing to build an exception from, so `out` stays untouched.
  if (length < 1) return 0;
  const std::uint8_t function = request[0];
  if (function != 3 && function != 6 && function != 16) {
    return Exception(function, kIllegalFunction, out);
  }
  // Function, address and one more word take 5 bytes; the two reads below rely on them.
  if (length < 5) return Exception(function, kIllegalValue, out);
  const std::uint16_t address = Word(request + 1);
  const std::uint16_t word = Word(request + 3);

  if (function == 6) {
    if (length != 5) return Exception(function, kIllegalValue, out);
    if (!registers.Serves(address)) return Exception(function, kIllegalAddress, out);
    registers.Set(address, word);
    for (int i = 0; i < 5; ++i) out[i] = request[i];
    return 5;
  }
  // Quantity of registers: 1 to 125 for a read, 1 to 123 for a write.
  const std::uint16_t count = word;
  const unsigned maxCount = function == 3 ? 125 : 123;
  if (count < 1 || count > maxCount) return Exception(function, kIllegalValue, out);
  // The length test comes first so that request[5] exists when it is read. Writing 2 registers
  // needs a byte count of 4 and a length of 10.
  if (function == 16 && (length < 6 || request[5] != 2 * count || length != 6u + 2 * count)) {
    return Exception(function, kIllegalValue, out);
  }
  if (function == 3 && length != 5) return Exception(function, kIllegalValue, out);
  if (!registers.ServesRange(address, count)) return Exception(function, kIllegalAddress, out);

  if (function == 3) {
    out[0] = 3;
    // At most 2 * 125 = 250, so the count fits its byte and the reply takes 252 bytes at most.
    out[1] = static_cast<std::uint8_t>(2 * count);
    for (unsigned i = 0; i < count; ++i) {
      PutWord(out + 2 + 2 * i, registers.Get(static_cast<std::uint16_t>(address + i)));
    }
    return 2 + 2u * count;
  }
  for (unsigned i = 0; i < count; ++i) {
    registers.Set(static_cast<std::uint16_t>(address + i), Word(request + 6 + 2 * i));
  }
  out[0] = 16;
  PutWord(out + 1, address);
  PutWord(out + 3, count);
  return 5;
}
