#include <cstring>

#include "device/UnitPoints.h"
#include "device/tavik.h"

// The unit's alarm bits, reported in full every pass for each alarm the
// dictionary maps to a signal id, numbered from checkSeq_ in table order.
//
// The host is called without mutex_ held, so that it may ask for the
// snapshot or a value from inside CheckThresholdBool. What the reports need
// is taken under the lock first: the alarm block, and the signal ids as
// copies that only this pass's thread touches, so that settings reloaded on
// another thread meanwhile change nothing under the host's feet.
void tavik::RunCheckThreshold() {
  std::uint16_t alarms[20];
  static_assert(sizeof alarms == 2 * kPollPlan[0].count, "the alarm block is the first read");
  {
    const auto lock = TakeMutex();  // the settings may be reloaded meanwhile
    if (b_mode_ != 1) return;
    std::memcpy(alarms, &record_.reg2100, sizeof alarms);
    if (alarmSignalsGeneration_ != configGeneration_) ResolveAlarmSignals();
  }
  for (std::size_t i = 0; i < kAlarmPointCount; ++i) {
    const std::string& signalId = alarmSignals_[i];
    if (signalId.empty()) continue;
    const Point& point = kUnitPoints[i];
    const std::string& label = PointLabel(i);
    const bool bit = (alarms[point.reg - 2100] >> point.bit) & 1u;
    CheckThresholdBool(2, signalId, signalId, label, label, bit, checkSeq_);
    ++checkSeq_;
  }
}

// The signal id of each alarm, copied once per configuration (the map
// changes only when the settings are loaded); empty where there is none or
// it is empty. The caller holds mutex_.
void tavik::ResolveAlarmSignals() {
  for (std::size_t i = 0; i < kAlarmPointCount; ++i) {
    const auto found = alarmSignalIdMap_.find(PointLabel(i));
    if (found != alarmSignalIdMap_.end()) {
      alarmSignals_[i] = found->second;
    } else {
      alarmSignals_[i].clear();
    }
  }
  alarmSignalsGeneration_ = configGeneration_;
}
