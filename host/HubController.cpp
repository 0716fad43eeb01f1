#include "host/HubController.h"

#include "line/ModbusPdu.h"
#include "line/ModbusTransport.h"
#include "host/SPModbus.h"

namespace {

// A device that keeps issuing requests without ever ending its exchange
// would hold the controller forever; no device needs more than this many
// requests for one exchange.
constexpr unsigned kMaxRequestsPerExchange = 1000;

// Exceptions 10 (path unavailable) and 11 (target failed to respond) come
// from a gateway on behalf of a unit that did not answer it.
bool IsGatewaySilence(const ModbusRequest& request, const ReplyPdu& reply) {
  return reply.length == 2 && reply.bytes[0] == (request.function | 0x80) &&
         (reply.bytes[1] == 10 || reply.bytes[1] == 11);
}

}  // namespace

HubController::HubController(std::unique_ptr<ModbusTransport> transport, unsigned retries)
    : transport_(std::move(transport)), retries_(retries) {}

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
  LinkFault fault = LinkFault::None;
  std::string reason;
  ReplyPdu reply;
  bool answered = false;
  bool gateway = false;
  bool heard = false;  // some attempt got more than silence from the line
  std::string heardReason;  // what it got
  bool wentOut = false;  // some attempt went on the line
  for (unsigned attempt = 0;; ++attempt) {
    reply.sent.reset();
    answered = transport_->Transact(request, reply, fault, reason);
    // Only what went on the line counts, and all of it: a line that could
    // not be opened sent nothing, one that sent again on a fresh connection
    // sent twice.
    const unsigned sent =
        reply.sent.value_or(fault != LinkFault::Unsent && fault != LinkFault::Stopped ? 1 : 0);
    stats_.requests += sent;
    if (sent > 1) stats_.resent += sent - 1;
    if (attempt > 0 && sent > 0) ++stats_.retries;
    if (sent > 0 && !wentOut) {
      wentOut = true;
      ++outcome.sent;
    }
    if (reply.echoSkipped) ++stats_.echoes;
    gateway = answered && IsGatewaySilence(request, reply);
    if (gateway) ++stats_.exceptions;
    if (!answered) {
      if (fault == LinkFault::Timeout) ++stats_.timeouts;
      if (fault == LinkFault::Crc) ++stats_.crcErrors;
      if (fault == LinkFault::BadReply) ++stats_.badReplies;
      if (fault == LinkFault::Noise) ++stats_.noise;
    }
    // Line noise or a reply cut short is sent again like silence: the
    // unit may well answer the next time. Only silence is the unit's.
    const bool noiseOrCut = !answered && (fault == LinkFault::Noise || fault == LinkFault::BadReply);
    if (noiseOrCut && !heard) heardReason = reason;
    heard = heard || noiseOrCut;
    const bool unanswered = (!answered && fault == LinkFault::Timeout) || gateway || noiseOrCut;
    if (!unanswered || attempt >= retries_) break;
  }
  if (!answered || gateway) {
    // Noise, then silence: still the line's noise, not the unit's silence.
    if (heard && fault == LinkFault::Timeout) reason = heardReason;
    if (gateway) reason = "the gateway: " + ReplyErrorText(ReplyError::Exception, reply.bytes[1]);
    device.AbandonRequest();
    outcome.ok = false;
    outcome.reason = reason;
    outcome.stopped = fault == LinkFault::Stopped;
    if (outcome.stopped) return false;
    device.on_error();
    outcome.silent = outcome.replies == 0 && !heard &&
                     (gateway || fault == LinkFault::Timeout || fault == LinkFault::Io ||
                      fault == LinkFault::Unsent);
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
  ++outcome.replies;
  return true;
}
