/*
 * Runs register traffic as a state machine driven by replies. RefreshStatus requests the first
 * block; process_payload stores each block before requesting the next, so one read is outstanding
 * at a time, and RoundDone completes the pass after the last. Echo states instead compare the
 * reply with the expected value and store 1 or 3 as the write result.
 */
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
  modbus_read_registers(kPollPlan[0].start, kPollPlan[0].count);
  return 1;
}

int tavik::process_payload(SPModbus::tab_type, unsigned) {
  if (state_ >= kFirstPollState && state_ <= kLastPollState) {
    const PollStep& step = kPollPlan[static_cast<std::size_t>(state_ - kFirstPollState)];
    {
      // The snapshot may be built from the record on another thread.
      std::lock_guard<std::mutex> lock(mutex_);
      auto* record = reinterpret_cast<unsigned char*>(&record_);
      // State 13 is step 2, for example, so its nine words fill record bytes 52..69.
      std::memcpy(record + step.recordOffset, regBuffer_.data(), 2u * step.count);
    }
    if (state_ == kLastPollState) {
      RoundDone();
      return 0;
    }
    const PollStep& next = kPollPlan[static_cast<std::size_t>(state_ - kFirstPollState + 1)];
    // Advance before requesting, so that the reply is matched with the step it belongs to.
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
