#pragma once

#include "line/LineTransport.h"

// Modbus TCP to a unit or a gateway. A reply with another transaction id
// (or unit id) is discarded and the wait goes on for the right one. A
// connection that the server closed while idle is noticed before the
// request is sent; one found closed while waiting for the reply, before any
// byte of it, is opened again and the request sent once more.
class TcpLine : public LineTransport {
 public:
  // Throws std::invalid_argument for a host that is no IPv4 address.
  explicit TcpLine(const LineSettings& settings);
  ~TcpLine() override;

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
  bool ResendsOnFreshConnection() const override { return true; }

  // What the server sent after the last reply is read and dropped; false
  // when it closed the connection meanwhile.
  bool ClearInput();

  std::uint16_t transactionId_ = 0;  // of the last request sent
};
