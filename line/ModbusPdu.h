#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/ModbusRequest.h"

// How a reply PDU failed to answer its request.
enum class ReplyError {
  None,
  Empty,             // no byte at all
  Exception,         // the slave answered with an exception response
  FunctionMismatch,  // a reply to another function
  Malformed,         // length or byte count does not fit the function
  AddressMismatch,   // a write reply for another address
  CountMismatch,     // a read reply with another number of registers
};

// Encodes `request` as a PDU into `out` (at least 253 bytes); returns its length.
std::size_t EncodeRequestPdu(const ModbusRequest& request, std::uint8_t* out);

// Checks that `pdu` answers `request` and decodes its words into `words`
// (room for ModbusRequest::kMaxRead): the registers of a read, the echoed
// value of a single write in word 0, 16 and the quantity of a multiple write
// in words 0 and 1. For an exception response `exceptionCode` is set.
ReplyError CheckReplyPdu(const ModbusRequest& request, const std::uint8_t* pdu,
                         std::size_t length, std::uint16_t* words, unsigned& wordCount,
                         int& exceptionCode);

// A line for people, e.g. "exception response 2 (illegal data address)".
std::string ReplyErrorText(ReplyError error, int exceptionCode);
