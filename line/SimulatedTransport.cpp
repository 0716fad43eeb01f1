/*
 * Encodes each request and has the slave answer it synchronously from the shared registers,
 * straight into the caller's reply.
 */
#include "line/SimulatedTransport.h"

#include "line/ModbusPdu.h"
#include "sim/UnitSlave.h"

SimulatedTransport::SimulatedTransport(std::shared_ptr<UnitRegisters> registers)
    : registers_(std::move(registers)) {}

bool SimulatedTransport::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault&,
                                  std::string&) {
  std::uint8_t pdu[253];
  const std::size_t length = EncodeRequestPdu(request, pdu);
  reply.length = AnswerRequestPdu(*registers_, pdu, length, reply.bytes.data());
  // No exchange fails here, so fault and reason stay as passed in.
  return true;
}
