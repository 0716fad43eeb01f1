/*
 * Checks one threshold map against the JSON snapshot and reports the alarm state, raised or clear,
 * for each entry whose label has a numeric member. The entry's stored active flag goes into
 * AlarmStandsAfter and its result is stored back, so the decision depends on the previous call as
 * well as on the value.
 */
#pragma once

#include "alarm/ThresholdDecision.h"
#include "alarm/ValueText.h"
#include "device/UniDataDevice.h"

template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::CheckSignalThresholdMap(
    ThresholdMap& thresholds, bool above) {
  if (thresholds.empty() || !jsonData_.isObject()) return;
  for (auto& [label, entry] : thresholds) {
    const Json::Value* member = FindSnapshotMember(label);
    if (member == nullptr || !member->isNumeric()) continue;
    const float value = member->asFloat();
    bool& active = std::get<kAlarmActive>(entry);
    /* With `above` true, threshold 30 and recovery 28, a value of 30 raises the alarm, 29 leaves
       it as it was and 28 clears it. */
    active = AlarmStandsAfter(active, value, std::get<kThreshold>(entry),
                              std::get<kRecoverValue>(entry), above);
    if (active) {
      WriteThresholdDescription(value, std::get<kThreshold>(entry), above, description_);
    } else {
      description_.clear();
    }
    valueText_.clear();
    if (!valueTexts_) valueTexts_ = std::make_unique<ValueTextMemo>();
    valueTexts_->Append(value, valueText_);
    this->CheckThresholdBool(std::get<kAlarmLevel>(entry), label, std::get<kSignalId>(entry),
                             valueText_, description_, active, 1);
  }
}

template <typename DataType, typename ProtocolType, int DataIdValue>
const Json::Value* UniDataDevice<DataType, ProtocolType, DataIdValue>::FindSnapshotMember(
    const std::string& label) {
  const auto known = snapshotMembers_.find(label);
  if (known != snapshotMembers_.end()) return known->second;
  const Json::Value* member = jsonData_.find(label.data(), label.data() + label.size());
  /* Only hits are remembered, so a label the snapshot lacks now is looked up again on the next
     call. */
  if (member != nullptr) snapshotMembers_.emplace(label, member);
  return member;
}
