#pragma once

#include <memory>

#include "line/ModbusTransport.h"
#include "sim/UnitRegisters.h"

// The simulated unit inside the process: each request goes to the unit's
// slave as a PDU and its reply comes back as the line would carry it.
class SimulatedTransport : public ModbusTransport {
 public:
  explicit SimulatedTransport(std::shared_ptr<UnitRegisters> registers);

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;

  UnitRegisters& Registers() { return *registers_; }

 private:
  std::shared_ptr<UnitRegisters> registers_;
};
