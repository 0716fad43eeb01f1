#pragma once

#include <map>

#include "line/LineTransport.h"
#include "line/RtuReplyScan.h"

struct _modbus;

// Modbus RTU on a serial line. libmodbus opens and sets up the port; the
// frames are the project's own.
//
// The reply is the first frame from the unit, with a length that fits its
// function and a good CRC, found wherever it begins in what arrived (see
// RtuReplyScan): noise around it, the request's own echo and frames of
// other units are passed over. A single write's reply is a copy of the
// request, like its echo: while the line is not known to echo, a lone copy
// is taken for the reply only when nothing of the unit follows it by the
// deadline (the write then costs its whole timeout). Bytes that form no
// frame by the deadline are line noise; a whole frame with a broken CRC, a
// bad CRC (the wait ends once the line is quiet after it); a frame cut off,
// a reply cut short.
//
// Two replies of the same unit to requests of the same shape cannot be told
// apart, and a unit answers in order: a request that meets it still busy
// with one that timed out is answered after the late reply. So a request
// whose wait ended without a reply holds the next request to its unit (its
// own retry or another) until that reply came, or the line stayed quiet for
// one more timeout. A late reply heard then answers a retry of its own
// request, which then is not sent again, and nothing else: it is dropped.
// What else waits on the line is cleared before each request.
class RtuLine : public LineTransport {
 public:
  // Throws std::invalid_argument when libmodbus refuses the settings.
  explicit RtuLine(const LineSettings& settings);
  ~RtuLine() override;

  void Resync() override;
  // Opens the line now, so that a device that is missing or cannot do
  // RS-485 is told at start.
  void CheckSetup() override;
  std::string Describe() const override;

 private:
  // LineTransport
  bool OpenLine(std::string& reason) override;
  void CloseLine() override;
  Wait BeforeRequest(int unit, const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                     std::string& reason) override;
  std::vector<std::uint8_t> Frame(int unit, const ModbusRequest& request) override;
  long Write(const std::uint8_t* bytes, std::size_t length) override;
  Wait Receive(int unit, ReplyPdu& reply, LinkFault& fault, std::string& reason,
               Clock::time_point deadline) override;
  void Unanswered(int unit, LinkFault fault) override;
  bool ResendsOnFreshConnection() const override { return false; }

  _modbus* ctx_ = nullptr;
  // Learnt from the exchanges whose echo is beyond doubt: a request whose
  // reply cannot be its copy, and a copy followed by the reply.
  LineEcho lineEcho_ = LineEcho::Unknown;
  // A request that got no reply, by unit; its reply may still come until
  // `until`, one timeout after its own wait ended.
  struct LateReply {
    std::vector<std::uint8_t> request;  // its frame, as it went out
    Clock::time_point until;
  };
  std::map<int, LateReply> lateReplies_;
};
