#include "commission/monitor/HeardReplies.h"

#include <algorithm>

void HeardReplies::Keep(int unit, std::uint8_t function, std::uint16_t first, std::uint16_t count,
                        std::vector<std::uint8_t> pdu) {
  replies_[Key{unit, function, first, count}] = Heard{std::move(pdu), ++heard_};
}

const HeardReplies::Heard* HeardReplies::Lookup(int unit, const ModbusRequest& request) const {
  const auto found = replies_.find(Key{unit, request.function, request.address, request.count});
  return found == replies_.end() ? nullptr : &found->second;
}

bool HeardReplies::ReadThrough(int unit, const std::vector<ModbusRequest>& plan) const {
  if (plan.empty()) return false;
  const Heard* first = Lookup(unit, plan.front());
  const auto handed = handedUpTo_.find(unit);
  if (first == nullptr || (handed != handedUpTo_.end() && first->order <= handed->second)) {
    return false;
  }
  return std::all_of(plan.begin(), plan.end(), [&](const ModbusRequest& read) {
    const Heard* reply = Lookup(unit, read);
    return reply != nullptr && reply->order >= first->order;
  });
}

void HeardReplies::Handed(int unit) { handedUpTo_[unit] = heard_; }

const std::vector<std::uint8_t>* HeardReplies::Find(int unit, const ModbusRequest& request) const {
  const Heard* reply = Lookup(unit, request);
  return reply == nullptr ? nullptr : &reply->pdu;
}

HeardOrLine::HeardOrLine(std::unique_ptr<ModbusTransport> line,
                         std::shared_ptr<const HeardReplies> heard, int unit)
    : line_(std::move(line)), heard_(std::move(heard)), unit_(unit) {}

bool HeardOrLine::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                           std::string& reason) {
  if (!heard_->Listening()) return line_->Transact(request, reply, fault, reason);
  // Nothing of hubhost's goes on the line.
  reply.sent = 0;
  constexpr std::uint8_t kReadHoldingRegisters = 3;
  if (request.function != kReadHoldingRegisters) {
    fault = LinkFault::Unsent;
    reason = "the monitor only listens: function " + std::to_string(request.function) + " not sent";
    return false;
  }
  const std::vector<std::uint8_t>* heard = heard_->Find(unit_, request);
  if (heard == nullptr || heard->size() > reply.bytes.size()) {
    fault = LinkFault::Timeout;
    reason = "the other master did not read " + std::to_string(request.address) + ":" +
             std::to_string(request.count);
    return false;
  }
  std::copy(heard->begin(), heard->end(), reply.bytes.begin());
  reply.length = heard->size();
  fault = LinkFault::None;
  return true;
}

void HeardOrLine::Resync() {
  if (!heard_->Listening()) line_->Resync();
}

void HeardOrLine::CloseIdle() { line_->CloseIdle(); }
