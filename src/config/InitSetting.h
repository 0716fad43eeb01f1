#pragma once

#include <iostream>

#include "config/ConfigMode.h"
#include "config/DictionaryFile.h"
#include "config/MobileDictionary.h"
#include "config/ThresholdSettings.h"
#include "device/UniDataDevice.h"

template <typename DataType, typename ProtocolType, int DataIdValue>
int UniDataDevice<DataType, ProtocolType, DataIdValue>::InitSetting(
    const Json::Value& settings) {
  int mode = 0;
  const bool modeGiven = ReadConfigMode(settings, mode);
  {
    // Round completion reads the record, the mode and the maps under
    // mutex_, maybe on another thread.
    const auto lock = TakeMutex();
    record_.dataId = this->DataId();
    if (modeGiven) {
      b_mode_ = mode;
      std::cout << "InitSetting " << this->DataId() << " b_mode_:" << b_mode_ << std::endl;
    }
    mode = b_mode_;
  }
  if (mode == 1) {
    LoadDictionaryFile();
  } else if (mode == 3) {
    const auto lock = TakeMutex();
    ++configGeneration_;
    LoadMobileDictionary(settings, this->DataId(), mobileAlarmIdMap_, mobileSignalNameMap_,
                         this->signalLevelMap_, this->signalValueMap_);
  } else if (mode == 5) {
    const auto lock = TakeMutex();
    ++configGeneration_;
    LoadThresholdSettings(settings, {&upThresholdMap_, &up2ThresholdMap_, &lowThresholdMap_,
                                     &low2ThresholdMap_});
  }
  // The host's step fills the change-report settings, which the mode-1 walk
  // uses. It runs under their own lock, not mutex_, so that the host may ask
  // for the snapshot or a value from inside it.
  std::lock_guard<std::mutex> lock(hostSettingsMutex_);
  return ProtocolType::InitSetting(settings);
}

// Mode 1: the dictionary file, when one is found. A ".yaml" dictionary has
// no defined content: it is named in the log and not opened, and the maps
// keep what they hold.
template <typename DataType, typename ProtocolType, int DataIdValue>
void UniDataDevice<DataType, ProtocolType, DataIdValue>::LoadDictionaryFile() {
  const std::string path = FindDictionaryFile(this->DataId(), this->DeviceType());
  if (path.empty()) return;
  const bool isIni = path.size() >= 4 && path.compare(path.size() - 4, 4, ".ini") == 0;
  boost::property_tree::ptree dictionary;
  if (isIni) dictionary = ParseDictionaryFile(path);
  const auto lock = TakeMutex();
  if (isIni) {
    ++configGeneration_;
    StoreAiSection(dictionary, aiSignalMap_);
    StoreAlarmSection(dictionary, alarmSignalIdMap_);
  }
  LogAiSignalMap(this->DataId(), aiSignalMap_);
}
