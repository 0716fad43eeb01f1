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
  unsigned requests = 0;
  std::string reason;  // why it failed; empty when ok
  // It failed without any reply from the unit (a timeout or a line fault),
  // rather than on a reply that came damaged, malformed or as an exception.
  bool silent = false;
};

// Counters of one controller's link, as a field engineer reads them.
struct LinkStats {
  std::uint64_t requests = 0;
  std::uint64_t replies = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t crcErrors = 0;
  std::uint64_t exceptions = 0;
  std::uint64_t badReplies = 0;  // malformed, short, or answering another request
};

// Drives one device's Modbus exchange over a transport: takes the device's
// one outstanding request, runs it, hands the reply to the device, and goes
// on until the device issues no further request. A failed request calls the
// device's on_error and ends the exchange; the next pass starts over.
class HOST_API HubController {
 public:
  explicit HubController(std::unique_ptr<ModbusTransport> transport);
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
  ModbusTransport& Transport() { return *transport_; }

 private:
  ExchangeOutcome DeliverLocked(SPModbus& device);
  bool NextRequestLocked(SPModbus& device, ExchangeOutcome& outcome);

  std::mutex exchangeMutex_;  // one exchange at a time
  std::unique_ptr<ModbusTransport> transport_;
  LinkStats stats_;
};
