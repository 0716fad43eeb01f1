#pragma once

#include <chrono>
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
  // Quiet time between a reply and the next request: RS-485 units need a
  // few character times to turn their driver around; 20 ms is ample at 9600.
  std::chrono::milliseconds pause{20};
};

// A Modbus RTU or TCP line through libmodbus. Requests go out as raw PDUs
// and replies come back whole, so that the controller checks them itself.
// A line that failed is closed and opened again for the next request.
class LibmodbusTransport : public ModbusTransport {
 public:
  explicit LibmodbusTransport(const LineSettings& settings);
  ~LibmodbusTransport() override;

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;

  // "RTU /dev/ttyUSB0 9600 8N1 unit 1" or "TCP 10.0.0.5:502 unit 1".
  std::string Describe() const;

 private:
  bool Open(std::string& reason);
  void Close();
  void DrainLine();

  LineSettings settings_;
  _modbus* ctx_ = nullptr;
  bool connected_ = false;
  std::chrono::steady_clock::time_point quietUntil_{};
};
