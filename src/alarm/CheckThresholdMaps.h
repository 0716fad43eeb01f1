#pragma once

#include "alarm/ThresholdDecision.h"
#include "alarm/ValueText.h"
#include "device/UniDataDevice.h"

template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::CheckThresholdMaps() {
  if (!jsonData_.isObject()) return;
  if (thresholdChecksGeneration_ != configGeneration_) ResolveThresholdChecks();
  for (const ThresholdCheck& check : thresholdChecks_) {
    if (!check.member->isNumeric()) continue;
    const float value = check.member->asFloat();
    auto& [label, entry] = *check.entry;
    bool& active = std::get<kAlarmActive>(entry);
    active = AlarmStandsAfter(active, value, std::get<kThreshold>(entry),
                              std::get<kRecoverValue>(entry), check.above);
    if (active) {
      WriteThresholdDescription(value, std::get<kThreshold>(entry), check.above, description_);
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

// The entries of the four maps in the order they are checked, each with its
// snapshot member, once per configuration: the maps change only with the
// configuration, and the snapshot is complete from its first build on and
// never loses a member. The lookup does not insert: an entry whose label
// the snapshot lacks is left out.
template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::ResolveThresholdChecks() {
  thresholdChecks_.clear();
  const std::pair<ThresholdMap*, bool> maps[] = {{&upThresholdMap_, true},
                                                 {&up2ThresholdMap_, true},
                                                 {&lowThresholdMap_, false},
                                                 {&low2ThresholdMap_, false}};
  for (const auto& [map, above] : maps) {
    for (auto& labelled : *map) {
      const std::string& label = labelled.first;
      const Json::Value* member = jsonData_.find(label.data(), label.data() + label.size());
      if (member != nullptr) thresholdChecks_.push_back({member, &labelled, above});
    }
  }
  thresholdChecks_.shrink_to_fit();
  thresholdChecksGeneration_ = configGeneration_;
}
