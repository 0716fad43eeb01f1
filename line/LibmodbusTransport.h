#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "line/ModbusTransport.h"
#include "line/RtuReplyScan.h"

struct _modbus;
class StopFlag;

// How to reach a real unit.
struct LineSettings {
  std::string serialDevice;  // Modbus RTU on this device, 8N1 ...
  int baud = 9600;
  std::string tcpHost;       // ... or Modbus TCP to this host (IPv4) and port
  int tcpPort = 502;
  int slave = 1;             // unit address (unit id over TCP)
  bool rs485 = false;        // switch the adapter to RS-485 mode
  bool debug = false;        // raw frames on standard error
  // A 9600-baud unit answers a 125-register read in about 0.3 s; one second
  // leaves room for a slow controller without stalling a pass for long.
  // It bounds the whole exchange, from the request sent to the last byte
  // of its reply, and a TCP connect.
  std::chrono::milliseconds responseTimeout{1000};
  // Quiet time between a reply and the next request: at least the silence
  // that ends a frame at the line's rate (3.6 ms at 9600 baud).
  std::chrono::microseconds pause{3646};
  // Ends every wait of the line at once when set (a stop signal); none: the
  // waits run their course.
  const StopFlag* stop = nullptr;
};

// The line could not be set up as its settings ask (no such serial device,
// no RS-485 mode on it): an error of the configuration, not of a unit.
class LineSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A Modbus RTU or TCP line. libmodbus opens and sets up the serial port;
// requests go out as raw frames, and replies are read here with poll(), so
// that the timeout bounds the whole exchange however the bytes trickle in,
// and a stop ends any wait. A line that failed is closed and opened again
// for the next request.
//
// RTU: the reply is the first frame from the unit, with a length that fits
// its function and a good CRC, found wherever it begins in what arrived
// (see RtuReplyScan): noise around it, the request's own echo and frames
// of other units are passed over. A single write's reply is a copy of the
// request, like its echo: while the line is not known to echo, a lone
// copy is taken for the reply only when nothing of the unit follows it by
// the deadline (the write then costs its whole timeout). Bytes that form no frame by the
// deadline are line noise; a whole frame with a broken CRC, a bad CRC (the
// wait ends once the line is quiet after it); a frame cut off, a reply cut
// short. Two replies of the same unit to requests of the same shape cannot
// be told apart, and a unit answers in order: a request that meets it
// still busy with one that timed out is answered after the late reply. So
// a request whose wait ended without a reply holds the next request to its
// unit (its own retry or another) until that reply came, or the line stayed
// quiet for one more timeout. A late reply heard then answers a retry of
// its own request, which then is not sent again, and nothing else: it is
// dropped. What else waits on the line is cleared before each request.
//
// TCP: a reply with another transaction id (or unit id) is discarded and
// the wait goes on for the right one. A connection that the server closed
// while idle is noticed before the request is sent; one found closed while
// waiting for the reply, before any byte of it, is opened again and the
// request sent once more.
class LibmodbusTransport : public ModbusTransport {
 public:
  // Throws std::invalid_argument for a TCP host that is no IPv4 address.
  explicit LibmodbusTransport(const LineSettings& settings);
  ~LibmodbusTransport() override;

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override;
  // The same for the unit at `unit` rather than the configured one: one
  // line serves the units of a site (see UnitOnLine).
  bool TransactWith(int unit, const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                    std::string& reason);
  // Opens a serial line now, so that a device that is missing or cannot do
  // RS-485 is told at start; throws LineSetupError. TCP lines open on their
  // first request (a unit not yet reachable is the unit's fault).
  void CheckSetup();

  // "RTU /dev/ttyUSB0 9600 8N1 unit 1" or "TCP 10.0.0.5:502 unit 1".
  std::string Describe() const;

 private:
  // How the wait for a reply ended: found, the deadline, a stop, the
  // connection closed by the server, a failure of the line.
  enum class Wait { Reply, Timeout, Stopped, Closed, Failed };
  // How a wait for the line's descriptor ended.
  enum class Ready { Yes, Timeout, Stopped, Failed };

  bool Open(std::string& reason);
  bool OpenTcp(std::string& reason);
  void Close();
  void DrainLine();
  // What the server sent after the last reply is read and dropped; false
  // when it closed the connection meanwhile.
  bool ClearTcpInput();
  bool Send(int unit, const ModbusRequest& request, std::string& reason);
  // The hold before a request to `unit` while a late reply of it may come
  // (see the class comment): Reply when that reply answers `frame`, the
  // request about to go out; Timeout when the request is to be sent.
  Wait AwaitLateReply(int unit, const std::vector<std::uint8_t>& frame, ReplyPdu& reply,
                      LinkFault& fault, std::string& reason);
  // Waits until the line's descriptor is ready for `events` (POLLIN,
  // POLLOUT), a stop, or `deadline`.
  Ready WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;
  Wait ReceiveRtu(int unit, ReplyPdu& reply, LinkFault& fault, std::string& reason,
                  std::chrono::steady_clock::time_point deadline);
  Wait ReceiveTcp(int unit, ReplyPdu& reply, LinkFault& fault, std::string& reason,
                  std::chrono::steady_clock::time_point deadline);
  bool Stopped() const;
  bool IsTcp() const { return settings_.serialDevice.empty(); }

  LineSettings settings_;
  _modbus* ctx_ = nullptr;  // the serial line's
  int fd_ = -1;             // the open line
  std::uint16_t transactionId_ = 0;  // of the last TCP request sent
  std::vector<std::uint8_t> sent_;   // the last request frame, as it went out
  // Learnt from the exchanges whose echo is beyond doubt: a request whose
  // reply cannot be its copy, and a copy followed by the reply.
  LineEcho lineEcho_ = LineEcho::Unknown;
  std::chrono::steady_clock::time_point quietUntil_{};
  // RTU: a request that got no reply, by unit; its reply may still come
  // until `until`, one timeout after its own wait ended.
  struct LateReply {
    std::vector<std::uint8_t> request;  // its frame, as it went out
    std::chrono::steady_clock::time_point until;
  };
  std::map<int, LateReply> lateReplies_;
};
