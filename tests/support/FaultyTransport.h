#pragma once

#include <memory>
#include <random>

#include "line/ModbusTransport.h"

// A line that misbehaves at a set rate, around another transport: requests
// that get no reply (timeout), replies lost to a bad checksum, malformed
// replies (cut short), exception responses, replies to another request (a
// read of another length), and write echoes of another value. Seeded, so a
// run can be repeated.
class FaultyTransport : public ModbusTransport {
 public:
  struct Counts {
    unsigned timeouts = 0, badChecksums = 0, malformed = 0, exceptions = 0, otherRequest = 0,
             wrongEchoes = 0;
  };

  // `rate`: the chance of a fault for each request, 0..1, spread evenly over
  // the kinds that fit the request.
  FaultyTransport(std::unique_ptr<ModbusTransport> line, double rate, unsigned seed);

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;

  const Counts& Injected() const { return counts_; }
  // Whether the last write's echo was altered.
  bool LastEchoWrong() const { return lastEchoWrong_; }

 private:
  bool WrongEcho(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                 std::string& reason);

  std::unique_ptr<ModbusTransport> line_;
  double rate_;
  std::mt19937 random_;
  Counts counts_;
  bool lastEchoWrong_ = false;
};
