#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/HostApi.h"

class ModbusTransport;
class SPModbus;

// What became of one exchange: a pass, or the delivery of a write's reply.
struct ExchangeOutcome {
  bool ok = true;
  unsigned requests = 0;  // the device issued
  // Of those, the ones that went on the line, each once however often it
  // was sent: a request the line could not be opened for did not.
  unsigned sent = 0;
  std::string reason;  // why it failed; empty when ok
  unsigned replies = 0;  // requests the unit answered
  // It failed without any reply from the unit in the whole exchange: its
  // last request and all its retries went unanswered (a timeout, a line
  // fault, or a gateway saying that the unit behind it did not answer),
  // and no request before it was answered either. A unit that answered
  // earlier in the pass is there: it is not silent.
  bool silent = false;
  // A stop was asked for: the exchange was cut short and says nothing of
  // the unit.
  bool stopped = false;
};

// Counters of one controller's link, as a field engineer reads them.
struct LinkStats {
  std::uint64_t requests = 0;  // that went on the line, retries and resends among them
  std::uint64_t retries = 0;   // requests sent again after no reply
  // Requests sent again at once on a fresh TCP connection, the first one
  // having met a connection the server had closed: no reply was missed.
  std::uint64_t resent = 0;
  std::uint64_t replies = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t crcErrors = 0;
  std::uint64_t exceptions = 0;
  std::uint64_t badReplies = 0;  // malformed, short, or answering another request
  std::uint64_t noise = 0;       // bytes that formed no reply by the deadline
  std::uint64_t echoes = 0;      // the line gave a request back, and it was passed over
};

// Drives one device's Modbus exchange over a transport: takes the device's
// one outstanding request, runs it, hands the reply to the device, and goes
// on until the device issues no further request. A request that gets no
// reply (a timeout, or a gateway's exception 10 or 11) is sent again, up to
// `retries` times, before it fails. A failed request calls the device's
// on_error and ends the exchange; the next pass starts over.
class HOST_API HubController {
 public:
  explicit HubController(std::unique_ptr<ModbusTransport> transport, unsigned retries = 0);
  ~HubController();
  HubController(const HubController&) = delete;
  HubController& operator=(const HubController&) = delete;

  // RefreshStatus, then every request the pass issues.
  ExchangeOutcome RunPass(SPModbus& device);
  // Every request the device issued on its own (a control command's write).
  ExchangeOutcome Deliver(SPModbus& device);
  // Runs `call`, a device call that may issue a request (a control command),
  // between exchanges, and delivers what it issued. A host that makes such
  // calls on other threads than the one running passes goes through here:
  // the device relies on one request outstanding at a time.
  ExchangeOutcome Exclusive(SPModbus& device, const std::function<void()>& call);

  // A pass one request at a time, for a scheduler that puts other units'
  // requests between them: BeginPass calls RefreshStatus, each NextRequest
  // runs one request the device issued. NextRequest returns false once the
  // exchange is over, because the device issued no further request
  // (`outcome.ok`) or because this one failed.
  void BeginPass(SPModbus& device);
  bool NextRequest(SPModbus& device, ExchangeOutcome& outcome);

  const LinkStats& Stats() const { return stats_; }

 private:
  ExchangeOutcome DeliverLocked(SPModbus& device);
  bool NextRequestLocked(SPModbus& device, ExchangeOutcome& outcome);

  std::mutex exchangeMutex_;  // one exchange at a time
  std::unique_ptr<ModbusTransport> transport_;
  unsigned retries_;
  LinkStats stats_;
};
