/*
 * Passes requests to the wrapped line and, at the set rate, replaces or damages the outcome.
 * Transact draws once to decide on a fault and again for its kind, and WrongEcho handles altered
 * write replies. Some faults never reach the wrapped line, while others let it carry out the
 * request first, so a write reported as failed may still have taken effect.
 */
#include "support/FaultyTransport.h"

FaultyTransport::FaultyTransport(std::unique_ptr<ModbusTransport> line, double rate,
                                 unsigned seed)
    : line_(std::move(line)), rate_(rate), random_(seed) {}

bool FaultyTransport::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                               std::string& reason) {
  const bool write = request.function != 3;
  // Reads leave the flag alone, so it still describes the last write after any reads that follow.
  if (write) lastEchoWrong_ = false;
  // The draw is below 1, so rate 0 always takes this path and rate 1 never does.
  if (std::uniform_real_distribution<double>(0, 1)(random_) >= rate_) {
    return line_->Transact(request, reply, fault, reason);
  }
  switch (std::uniform_int_distribution<int>(0, 5)(random_)) {
    case 0:
      ++counts_.timeouts;
      fault = LinkFault::Timeout;
      reason = "no reply (timeout)";
      return false;
    case 1:
      // The unit answered, but the checksum shows the reply was damaged.
      line_->Transact(request, reply, fault, reason);
      ++counts_.badChecksums;
      fault = LinkFault::Crc;
      reason = "reply with a bad CRC";
      return false;
    case 2:
      if (!line_->Transact(request, reply, fault, reason)) return false;
      ++counts_.malformed;
      // Drops the last byte but still returns true, leaving the caller to notice the short reply.
      reply.length = reply.length > 1 ? reply.length - 1 : 0;
      return true;
    case 3:
      ++counts_.exceptions;
      // An exception reply sets the top bit of the function, so 3 becomes 0x83.
      reply.bytes[0] = static_cast<std::uint8_t>(request.function | 0x80);
      reply.bytes[1] = 4;
      reply.length = 2;
      return true;
    case 4:
      if (write) return WrongEcho(request, reply, fault, reason);
      if (request.count < 2) break;
      {
        // The reply to a read of one register fewer.
        ModbusRequest other = request;
        --other.count;
        ++counts_.otherRequest;
        return line_->Transact(other, reply, fault, reason);
      }
    default:
      if (write) return WrongEcho(request, reply, fault, reason);
      break;
  }
  return line_->Transact(request, reply, fault, reason);
}

// The unit has stored the true value; only the reply is altered, so an echoed 5 reads as 4.
bool FaultyTransport::WrongEcho(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                                std::string& reason) {
  if (!line_->Transact(request, reply, fault, reason)) return false;
  ++counts_.wrongEchoes;
  lastEchoWrong_ = true;
  reply.bytes[4] ^= 0x01;  // the echoed value, or the quantity written
  return true;
}
