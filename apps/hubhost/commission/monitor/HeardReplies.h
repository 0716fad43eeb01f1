#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/ModbusRequest.h"
#include "line/ModbusTransport.h"

// The replies a monitor heard another master get from the site's units,
// for their devices: each unit's latest reply to each read, in the order
// heard. While listening, the units' requests are answered from them, so
// that a pass of a device replays the other master's reads of its unit;
// nothing goes on the line.
class HeardReplies {
 public:
  // Set by the session's thread, read by a command's too.
  void SetListening(bool listening) { listening_ = listening; }
  bool Listening() const { return listening_; }

  // A reply (its PDU, function first; an exception too) that `unit` gave to
  // a read of `count` registers from `first` (function `function`).
  void Keep(int unit, std::uint8_t function, std::uint16_t first, std::uint16_t count,
            std::vector<std::uint8_t> pdu);
  // Whether each read of `plan` has had a reply from `unit` since the
  // plan's first read last had one, and that one came after the last pass
  // the unit was handed (Handed): the other master has read the unit
  // through once more.
  bool ReadThrough(int unit, const std::vector<ModbusRequest>& plan) const;
  void Handed(int unit);
  // The reply heard to `request` from `unit`; none heard: nullptr.
  const std::vector<std::uint8_t>* Find(int unit, const ModbusRequest& request) const;

 private:
  using Key = std::tuple<int, std::uint8_t, std::uint16_t, std::uint16_t>;
  struct Heard {
    std::vector<std::uint8_t> pdu;
    std::uint64_t order;
  };

  const Heard* Lookup(int unit, const ModbusRequest& request) const;

  std::atomic<bool> listening_{false};
  std::uint64_t heard_ = 0;
  std::map<Key, Heard> replies_;
  std::map<int, std::uint64_t> handedUpTo_;  // by unit: the order of the last reply a pass had
};

// A unit's side of the line while a monitor may listen: the line's own
// (`line`), but while `heard` listens, a read is answered with the reply
// heard to it, and anything else is refused unsent.
class HeardOrLine : public ModbusTransport {
 public:
  HeardOrLine(std::unique_ptr<ModbusTransport> line, std::shared_ptr<const HeardReplies> heard,
              int unit);

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override;
  void CloseIdle() override;

 private:
  std::unique_ptr<ModbusTransport> line_;
  std::shared_ptr<const HeardReplies> heard_;
  int unit_;
};
