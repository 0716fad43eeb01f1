#include "host/HubController.h"

#include "host/ModbusTransport.h"
#include "host/SPModbus.h"

namespace {

// A device that keeps issuing requests without ever ending its exchange
// would hold the controller forever; no device needs more than this many
// requests for one exchange.
constexpr unsigned kMaxRequestsPerExchange = 1000;

}  // namespace

HubController::HubController(std::unique_ptr<ModbusTransport> transport)
    : transport_(std::move(transport)) {}

HubController::~HubController() = default;

ExchangeOutcome HubController::RunPass(SPModbus& device) {
  std::lock_guard<std::mutex> lock(exchangeMutex_);
  device.RefreshStatus();
  return DeliverLocked(device);
}

ExchangeOutcome HubController::Deliver(SPModbus& device) {
  std::lock_guard<std::mutex> lock(exchangeMutex_);
  return DeliverLocked(device);
}

ExchangeOutcome HubController::Exclusive(SPModbus& device, const std::function<void()>& call) {
  std::lock_guard<std::mutex> lock(exchangeMutex_);
  call();
  return DeliverLocked(device);
}

void HubController::BeginPass(SPModbus& device) {
  std::lock_guard<std::mutex> lock(exchangeMutex_);
  device.RefreshStatus();
}

bool HubController::NextRequest(SPModbus& device, ExchangeOutcome& outcome) {
  std::lock_guard<std::mutex> lock(exchangeMutex_);
  return NextRequestLocked(device, outcome);
}

ExchangeOutcome HubController::DeliverLocked(SPModbus& device) {
  ExchangeOutcome outcome;
  while (NextRequestLocked(device, outcome)) {
  }
  return outcome;
}

bool HubController::NextRequestLocked(SPModbus& device, ExchangeOutcome& outcome) {
  ModbusRequest request;
  if (!device.TakeRequest(request)) return false;
  if (++outcome.requests > kMaxRequestsPerExchange) {
    device.AbandonRequest();
    outcome.ok = false;
    outcome.reason = "device issued too many requests";
    return false;
  }
  ++stats_.requests;
  LinkFault fault = LinkFault::None;
  std::string reason;
  ReplyPdu reply;
  if (!transport_->Transact(request, reply, fault, reason)) {
    if (fault == LinkFault::Timeout) ++stats_.timeouts;
    if (fault == LinkFault::Crc) ++stats_.crcErrors;
    if (fault == LinkFault::BadReply) ++stats_.badReplies;
    device.AbandonRequest();
    device.on_error();
    outcome.ok = false;
    outcome.reason = reason;
    outcome.silent = fault == LinkFault::Timeout || fault == LinkFault::Io;
    return false;
  }
  if (device.process(reply.bytes.data(), static_cast<unsigned>(reply.length)) < 0) {
    const bool exception = reply.length > 0 && (reply.bytes[0] & 0x80) != 0;
    ++(exception ? stats_.exceptions : stats_.badReplies);
    // An exception answers its request; any other refused reply may be a
    // late answer to an earlier one, with the right answer still to come.
    if (!exception || reply.bytes[0] != (request.function | 0x80)) transport_->Resync();
    outcome.ok = false;
    outcome.reason = device.LastReplyError();
    return false;
  }
  ++stats_.replies;
  return true;
}
