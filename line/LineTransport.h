#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/LineSettings.h"
#include "line/ModbusTransport.h"

// A real Modbus line: one exchange loop over a backend per transport (RtuLine,
// TcpLine), as a serial driver's core over its backends. The loop keeps the
// quiet time after each reply, opens the line when it is closed, sends the
// request and waits for its reply with poll(), so that the timeout bounds
// the whole exchange however the bytes trickle in and a stop ends any wait.
// A line that failed is closed and opened again for the next request.
class LineTransport : public ModbusTransport {
 public:
  // The backend the settings ask for: TCP when a host is given, else RTU.
  // Throws std::invalid_argument for settings it cannot take.
  static std::unique_ptr<LineTransport> Make(const LineSettings& settings);
  ~LineTransport() override;

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override;
  void CloseIdle() override { Close(); }
  // The same for the unit at `unit` rather than the configured one: one
  // line serves the units of a site (see UnitOnLine).
  bool TransactWith(int unit, const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                    std::string& reason);
  // Opens the line now where a line that cannot open is the configuration's
  // fault (a serial device missing, no RS-485 on it); throws LineSetupError.
  virtual void CheckSetup() {}

  // "RTU /dev/ttyUSB0 9600 8E1 unit 1" or "TCP 10.0.0.5:502 unit 1".
  virtual std::string Describe() const = 0;

 protected:
  using Clock = std::chrono::steady_clock;

  // How the wait for a reply ended: found, the deadline, a stop, the
  // connection closed by the server, a failure of the line.
  enum class Wait { Reply, Timeout, Stopped, Closed, Failed };
  // How a wait for the line's descriptor ended.
  enum class Ready { Yes, Timeout, Stopped, Failed };

  explicit LineTransport(const LineSettings& settings);

  // The backend.
  // Opens the line, setting fd_; false with a reason.
  virtual bool OpenLine(std::string& reason) = 0;
  virtual void CloseLine() = 0;
  // Before a request goes out on an open line: what the line holds from
  // before is dealt with. Wait::Reply when it already answers `request`
  // (then not sent), Wait::Timeout when the request is to be sent,
  // Wait::Closed when the server closed the connection meanwhile (opened
  // again once), Wait::Stopped or Wait::Failed otherwise.
  virtual Wait BeforeRequest(int unit, const ModbusRequest& request, ReplyPdu& reply,
                             LinkFault& fault, std::string& reason) = 0;
  // The frame of `request` to `unit`, as it goes out.
  virtual std::vector<std::uint8_t> Frame(int unit, const ModbusRequest& request) = 0;
  virtual long Write(const std::uint8_t* bytes, std::size_t length) = 0;
  // Waits for the reply to sent_ until `deadline`.
  virtual Wait Receive(int unit, ReplyPdu& reply, LinkFault& fault, std::string& reason,
                       Clock::time_point deadline) = 0;
  // After the wait for the reply to sent_ ended without one.
  virtual void Unanswered(int unit, LinkFault fault) = 0;
  // Whether a request whose connection was found closed is sent once more
  // on a fresh one.
  virtual bool ResendsOnFreshConnection() const = 0;

  // For the backends.
  bool Open(std::string& reason);
  void Close();
  // Waits until the line's descriptor is ready for `events` (POLLIN,
  // POLLOUT), a stop, or `deadline`.
  Ready WaitFor(short events, Clock::time_point deadline) const;
  // Reads and drops what arrives until the line has been quiet a while.
  void DrainLine();
  bool Stopped() const;
  static void PrintFrame(const char* direction, const std::uint8_t* bytes, std::size_t length);

  LineSettings settings_;
  int fd_ = -1;                    // the open line
  std::vector<std::uint8_t> sent_;  // the last request frame, as it went out

 private:
  bool Send(int unit, const ModbusRequest& request, std::string& reason);

  Clock::time_point quietUntil_{};
};
