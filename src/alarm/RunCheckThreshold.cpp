#include <cstring>

#include "device/UnitPoints.h"
#include "device/tavik.h"

// The unit's alarm bits, reported in full every pass for each alarm the
// dictionary maps to a signal id, numbered from checkSeq_ in table order.
void tavik::RunCheckThreshold() {
  std::lock_guard<std::mutex> lock(mutex_);  // the settings may be reloaded meanwhile
  if (b_mode_ != 1) return;
  // The alarm block as it stands now; every bit below comes from this copy.
  std::uint16_t alarms[20];
  static_assert(sizeof alarms == 2 * kPollPlan[0].count, "the alarm block is the first read");
  std::memcpy(alarms, &record_.reg2100, sizeof alarms);

  if (alarmSignalsGeneration_ != configGeneration_) ResolveAlarmSignals();
  for (std::size_t i = 0; i < kAlarmPointCount; ++i) {
    const std::string* signalId = alarmSignals_[i];
    if (signalId == nullptr) continue;
    const Point& point = kUnitPoints[i];
    const std::string& label = PointLabel(i);
    const bool bit = (alarms[point.reg - 2100] >> point.bit) & 1u;
    CheckThresholdBool(2, *signalId, *signalId, label, label, bit, checkSeq_);
    ++checkSeq_;
  }
}

// The signal id of each alarm, looked up once per configuration (the map
// changes only when the settings are loaded); nullptr where there is none or
// it is empty.
void tavik::ResolveAlarmSignals() {
  for (std::size_t i = 0; i < kAlarmPointCount; ++i) {
    const auto found = alarmSignalIdMap_.find(PointLabel(i));
    const bool mapped = found != alarmSignalIdMap_.end() && !found->second.empty();
    alarmSignals_[i] = mapped ? &found->second : nullptr;
  }
  alarmSignalsGeneration_ = configGeneration_;
}
