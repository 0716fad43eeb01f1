#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/ModbusTransport.h"

struct _modbus;

// How to reach a real unit.
struct LineSettings {
  std::string serialDevice;  // Modbus RTU on this device, 8N1 ...
  int baud = 9600;
  std::string tcpHost;       // ... or Modbus TCP to this host and port
  int tcpPort = 502;
  int slave = 1;             // unit address (unit id over TCP)
  bool rs485 = false;        // switch the adapter to RS-485 mode
  bool debug = false;        // raw frames on standard error
  // A 9600-baud unit answers a 125-register read in about 0.3 s; one second
  // leaves room for a slow controller without stalling a pass for long.
  std::chrono::milliseconds responseTimeout{1000};
  // Quiet time between a reply and the next request: at least the silence
  // that ends a frame at the line's rate (3.6 ms at 9600 baud).
  std::chrono::microseconds pause{3646};
};

// A Modbus RTU or TCP line through libmodbus. Requests go out as raw PDUs
// and replies come back whole, so that the controller checks them itself.
// A line that failed is closed and opened again for the next request.
//
// A unit may answer after the timeout. So that such a late reply is never
// taken for the reply to a later request, what waits on the line is cleared
// before each request; over TCP a reply with another transaction id (or
// unit id) is discarded and the wait goes on for the right one until the
// timeout; on RTU a reply from another unit is discarded the same way, and
// after a reply that fails its checks the line is drained (Resync). Over
// RTU two replies of the same unit to requests of the same shape cannot be
// told apart: a late reply that arrives while the next request waits and
// fits it is taken, and the answer that follows is cleared before the next
// request.
class LibmodbusTransport : public ModbusTransport {
 public:
  explicit LibmodbusTransport(const LineSettings& settings);
  ~LibmodbusTransport() override;

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override;
  // The same for the unit at `unit` rather than the configured one: one
  // line serves the units of a site (see UnitOnLine).
  bool TransactWith(int unit, const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                    std::string& reason);

  // "RTU /dev/ttyUSB0 9600 8N1 unit 1" or "TCP 10.0.0.5:502 unit 1".
  std::string Describe() const;

 private:
  bool Open(std::string& reason);
  void Close();
  void DrainLine();
  bool Send(int unit, const ModbusRequest& request, std::string& reason);
  // Waits for the reply to the request just sent, until `deadline`, reading
  // past replies that belong to another transaction or unit. Returns what
  // modbus_receive_confirmation returns, 0 for a timeout (errno ETIMEDOUT).
  int ReceiveOwnReply(int unit, std::uint8_t* adu,
                      std::chrono::steady_clock::time_point deadline);
  bool IsTcp() const { return settings_.serialDevice.empty(); }

  LineSettings settings_;
  _modbus* ctx_ = nullptr;
  bool connected_ = false;
  std::uint16_t transactionId_ = 0;  // of the last TCP request sent
  std::chrono::steady_clock::time_point quietUntil_{};
};
