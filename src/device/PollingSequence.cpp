#include <cstddef>
#include <cstring>

#include "device/PollPlan.h"
#include "device/WriteEcho.h"
#include "device/tavik.h"

namespace {

// A multiple-register write is answered with the function code in word 0.
constexpr unsigned kWriteMultipleFunction = 16;

}  // namespace

int tavik::RefreshStatus() {
  SPModbus::RefreshStatus();
  state_ = kFirstPollState;
  passWhole_ = false;  // a pass that ended early (the clock threw) is not taken later
  modbus_read_registers(kPollPlan[0].start, kPollPlan[0].count);
  return 1;
}

int tavik::process_payload(SPModbus::tab_type, unsigned) {
  if (state_ >= kFirstPollState && state_ <= kLastPollState) {
    const PollStep& step = kPollPlan[static_cast<std::size_t>(state_ - kFirstPollState)];
    // Into the pass's own copy, without a lock: the record that the
    // snapshot is built from changes once per pass, when the pass is whole.
    auto* pass = reinterpret_cast<unsigned char*>(&passRecord_);
    std::memcpy(pass + step.recordOffset, regBuffer_.data(), 2u * step.count);
    if (state_ == kLastPollState) {
      passWhole_ = true;
      RoundDone();
      return 0;
    }
    const PollStep& next = kPollPlan[static_cast<std::size_t>(state_ - kFirstPollState + 1)];
    ++state_;
    modbus_read_registers(next.start, next.count);
    return 1;
  }

  bool matched = false;
  switch (state_) {
    case kEchoSingle:
    case kEchoSwitchOn:
    case kEchoSwitchOff:
    case kEchoSetTemperature:
    case kEchoSetHumidity:
      matched = regBuffer_[0] == expectedEcho_;
      break;
    case kEchoSeveral:
      matched = regBuffer_[0] == kWriteMultipleFunction && regBuffer_[1] == expectedEcho_;
      break;
    default:
      return 1;
  }
  writeResult_.store(matched ? 1 : 3, std::memory_order_relaxed);
  Reset();
  return 0;
}

// The register part of the record, which the poll plan fills exactly, from
// the pass just completed; the data id and the time stamp stay the record's.
// A restored record (LoadFromCache) is already in place.
void tavik::TakePassRecord() {
  if (!passWhole_.exchange(false)) return;
  constexpr std::size_t first = offsetof(tavik_Data_t, reg2100);
  constexpr std::size_t end = offsetof(tavik_Data_t, timeStamp);
  std::memcpy(reinterpret_cast<unsigned char*>(&record_) + first,
              reinterpret_cast<const unsigned char*>(&passRecord_) + first, end - first);
}
