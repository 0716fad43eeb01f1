#pragma once

#include <algorithm>
#include <iostream>

#include "device/UniDataDevice.h"
#include "device/WallClock.h"
#include "host/get_ttime.h"
#include "publish/SettingId.h"

template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::RoundDone() {
  PassFirst::Scope pass;
  {
    std::lock_guard<std::mutex> lock(dataStateMutex_);
    dataReady_ = true;
  }
  // The clock may throw; the pass then ends before anything is sent.
  const boost::posix_time::ptime now = wall_clock::LocalNow();
  const auto stamp = get_ttime(now);
  // The record as it is published. Other threads build the snapshot from
  // the record once they see the new data time: the stamp is written and the
  // time published together, under mutex_.
  DataType published;
  int mode = 0;
  {
    const auto lock = TakeMutex();
    this->TakePassRecord();
    std::copy(stamp.begin(), stamp.end(), record_.timeStamp);
    {
      std::lock_guard<std::mutex> dataLock(dataStateMutex_);
      lastDataTime_ = now;
    }
    published = record_;
    mode = b_mode_;
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(&published);
  this->SendSP(DataIdValue, bytes, sizeof(DataType), false);
  this->Reset();
  this->roundCheckFlag_ = false;
  checkSeq_ = 1;
  this->RunCheckThreshold();

  if (mode == 1) {
    this->GenJsonData();
    // Always in this order: the host's settings step takes mutex_ (through
    // the snapshot) while it holds hostSettingsMutex_.
    std::lock_guard<std::mutex> settingsLock(hostSettingsMutex_);
    const auto lock = TakeMutex();
    CheckAnalogPoints();
  } else if (mode == 5) {
    this->GenJsonData();
    const auto lock = TakeMutex();
    CheckThresholdMaps();
  }

  auto& records = this->ruleValues_;
  std::cout << "rvSize is " << records.size() << std::endl;
  this->roundCheckFlag_ = this->DoBatchCheckThreshold(records) || this->roundCheckFlag_;
  this->SaveDeviceHistory(bytes, sizeof(DataType));
  records.clear();
}

// Mode 1: the host's threshold check and the change report of every analog
// point of the dictionary that the snapshot holds as a number. Points the
// snapshot lacks are added to it as null members by the lookup; entries that
// are not numbers, or whose signal id has no setting id, are skipped.
template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::CheckAnalogPoints() {
  if (analogChecksGeneration_ != configGeneration_) ResolveAnalogChecks();
  for (const AnalogCheck& check : analogChecks_) {
    if (!check.member->isNumeric()) continue;
    const auto& [signalId, name] = *check.signal;
    MakeSettingId(signalId, settingId_);
    const float value = check.member->asFloat();
    this->CheckThreshold(settingId_, name, value, 1);
    CheckAOReport(settingId_, signalId, value);
  }
}

// The lookups of the walk, once per configuration: a member, once added,
// stays where it is (the snapshot is never cleared), and the dictionary
// changes only with the configuration.
template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::ResolveAnalogChecks() {
  analogChecks_.clear();
  analogChecks_.reserve(aiSignalMap_.size());
  for (const auto& [label, signal] : aiSignalMap_) {
    const Json::Value* member = &jsonData_[label];
    if (HasSettingId(signal.first)) analogChecks_.push_back({member, &signal});
  }
  analogChecks_.shrink_to_fit();
  analogChecksGeneration_ = configGeneration_;
}
