#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/ModbusRequest.h"

// The reply to one request as a PDU: function code first, no address or
// checksum of the line around it. 253 bytes is the largest PDU Modbus allows.
struct ReplyPdu {
  std::array<std::uint8_t, 253> bytes{};
  std::size_t length = 0;
  // The line gave the request back before its reply (a two-wire adapter
  // that echoes), and the copy was passed over.
  bool echoSkipped = false;
  // How many times the request went on the line in this exchange, from a
  // line that tells: one stopped while waiting for its reply went out once,
  // one sent again on a fresh TCP connection twice. Unset: once, unless the
  // fault says it was unsent or stopped.
  std::optional<unsigned> sent;
};

// Why a request got no usable reply: none came (timeout), one came damaged
// (checksum) or framed wrongly, bytes came that formed no frame (noise), or
// the line itself failed. Unsent: the line could not be opened, and the
// request never went out. Stopped: a stop was asked for before the reply
// came (the request may or may not have gone out), or before sending.
enum class LinkFault { None, Timeout, Crc, BadReply, Noise, Io, Unsent, Stopped };

// The seam between the controller and a line: run one request, return its
// reply or a reasoned failure. The simulated unit, the serial and TCP links
// and test doubles sit behind it.
class ModbusTransport {
 public:
  virtual ~ModbusTransport();
  // Sends `request` and waits for its reply. False when no reply came, with
  // the kind of fault and a reason for people.
  virtual bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                        std::string& reason) = 0;
  // The last reply failed the checks of the request it came for: whatever
  // else the unit still sends about it must not be taken for the reply to
  // the next request. Lines that carry no such leftovers do nothing.
  virtual void Resync();
  // Nothing is asked for a while: a line with a connection closes it (the
  // next request opens it again), so that a gateway serving one connection
  // at a time can serve another meanwhile. Other lines do nothing.
  virtual void CloseIdle();
};
