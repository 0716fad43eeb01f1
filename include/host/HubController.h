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

  const LinkStats& Stats() const { return stats_; }
  ModbusTransport& Transport() { return *transport_; }

 private:
  ExchangeOutcome DeliverLocked(SPModbus& device);

  std::mutex exchangeMutex_;  // one exchange at a time
  std::unique_ptr<ModbusTransport> transport_;
  LinkStats stats_;
};
