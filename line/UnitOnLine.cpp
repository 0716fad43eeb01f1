/*
 * Forwards to the shared line, adding this unit's address to requests; Resync and CloseIdle carry
 * no address and concern the whole line.
 */
#include "line/UnitOnLine.h"

UnitOnLine::UnitOnLine(std::shared_ptr<LineTransport> line, int unit)
    : line_(std::move(line)), unit_(unit) {}

bool UnitOnLine::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                          std::string& reason) {
  return line_->TransactWith(unit_, request, reply, fault, reason);
}

void UnitOnLine::Resync() { line_->Resync(); }

void UnitOnLine::CloseIdle() { line_->CloseIdle(); }
