/*
 * Turns a register request into the bytes of a Modbus PDU, and checks a reply PDU against the
 * request that caused it. Unit address, CRC and TCP header are not handled here, so the same code
 * fits either framing. Nothing is kept between calls: the caller passes the same request to both
 * steps and owns the buffers. A failed check yields a code, which a separate function turns into
 * text.
 */
#include "line/ModbusPdu.h"

namespace {

constexpr std::uint8_t kReadHolding = 3;
constexpr std::uint8_t kWriteSingle = 6;
constexpr std::uint8_t kWriteMultiple = 16;

// High byte first, as Modbus sends registers: 0x12 0x34 reads as 0x1234.
std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void PutWord(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

const char* ExceptionName(int code) {
  switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "server device failure";
    case 5: return "acknowledge";
    case 6: return "server device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    default: return "unknown exception";
  }
}

}  // namespace

// Returns the length written. `out` must hold 5 bytes, or 6 + 2 * count for a multiple write.
std::size_t EncodeRequestPdu(const ModbusRequest& request, std::uint8_t* out) {
  out[0] = request.function;
  PutWord(out + 1, request.address);
  if (request.function == kWriteSingle) {
    PutWord(out + 3, request.values[0]);
    return 5;
  }
  PutWord(out + 3, request.count);
  if (request.function != kWriteMultiple) return 5;
  // The byte count is a single byte, so `count` may not exceed 127. Two registers give 4 here and
  // a PDU of 10 bytes.
  out[5] = static_cast<std::uint8_t>(request.count * 2);
  for (unsigned i = 0; i < request.count; ++i) PutWord(out + 6 + 2 * i, request.values[i]);
  return 6 + 2u * request.count;
}

// `exceptionCode` is set only with ReplyError::Exception, and `wordCount` stays 0 on every error.
// `words` needs room for the requested count on a read, and for two entries on a multiple write.
ReplyError CheckReplyPdu(const ModbusRequest& request, const std::uint8_t* pdu,
                         std::size_t length, std::uint16_t* words, unsigned& wordCount,
                         int& exceptionCode) {
  wordCount = 0;
  if (length == 0) return ReplyError::Empty;
  // Tested before the function mismatch, which would otherwise claim it: an exception to function
  // 3 arrives as 0x83.
  if (pdu[0] == (request.function | 0x80)) {
    if (length != 2) return ReplyError::Malformed;
    exceptionCode = pdu[1];
    return ReplyError::Exception;
  }
  if (pdu[0] != request.function) return ReplyError::FunctionMismatch;

  if (request.function == kReadHolding) {
    // The length test comes first so that pdu[1] exists. Two registers need pdu[1] = 4 and a
    // length of 6.
    if (length < 2 || pdu[1] != length - 2 || pdu[1] % 2 != 0) return ReplyError::Malformed;
    if (pdu[1] / 2u != request.count) return ReplyError::CountMismatch;
    for (unsigned i = 0; i < request.count; ++i) words[i] = Word(pdu + 2 + 2 * i);
    wordCount = request.count;
    return ReplyError::None;
  }
  // Both write replies are the function, the address and one word.
  if (length != 5) return ReplyError::Malformed;
  if (Word(pdu + 1) != request.address) return ReplyError::AddressMismatch;
  if (request.function == kWriteSingle) {
    words[0] = Word(pdu + 3);
    wordCount = 1;
  } else {
    // The function code comes first here, not register data; the count the unit confirmed follows
    // in words[1].
    words[0] = kWriteMultiple;
    words[1] = Word(pdu + 3);
    wordCount = 2;
  }
  return ReplyError::None;
}

std::string ReplyErrorText(ReplyError error, int exceptionCode) {
  switch (error) {
    case ReplyError::None: return "";
    case ReplyError::Empty: return "empty reply";
    case ReplyError::Exception:
      return "exception response " + std::to_string(exceptionCode) + " (" +
             ExceptionName(exceptionCode) + ")";
    case ReplyError::FunctionMismatch: return "reply to another function";
    case ReplyError::Malformed: return "malformed reply";
    case ReplyError::AddressMismatch: return "reply for another address";
    case ReplyError::CountMismatch: return "reply with another register count";
  }
  // Reached only by a value outside the cases above.
  return "unknown reply error";
}
