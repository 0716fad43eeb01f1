#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "alarm/ValueTextMemo.h"
#include "device/PassFirst.h"
#include "device/ThresholdEntry.h"

// The generic device whose data is one fixed record read over one transport.
// It holds the record, the configuration maps and the JSON snapshot, and
// implements round completion, the configured checks, change reports,
// settings loading and cache restore. A device class derives from it, reads
// the registers into the record and says how the record is published.
template <typename DataType, typename ProtocolType, int DataIdValue>
class UniDataDevice : public ProtocolType {
 public:
  UniDataDevice() : b_mode_(1) { std::memset(&record_, 0, sizeof record_); }
  ~UniDataDevice() override = default;

  // VDeviceInterface
  using ProtocolType::LoadFromCache;
  // Takes over a record of exactly sizeof(DataType) bytes and completes a
  // round with it; refuses any other length with 0.
  int LoadFromCache(const unsigned char* data, int length) override;
  void RoundDone() override;

  // HubVDevice
  int InitSetting(const Json::Value& settings) override;

  // The device's built-in alarm rules; none by default.
  virtual void RunCheckThreshold() {}
  // Rebuilds jsonData_ for a new pass; nothing by default.
  virtual void GenJsonData() {}
  // Moves the registers of a pass just completed into record_, where a
  // device class reads them into a copy of its own first; nothing by
  // default. Called by RoundDone under mutex_, with the time stamp, so that
  // the record changes once per pass.
  virtual void TakePassRecord() {}

  // Evaluates the four threshold maps against the snapshot, upper limits
  // first, and reports every entry whose point holds a number. The caller
  // holds mutex_.
  void CheckThresholdMaps();
  // Decides whether `value` is due for a change report under the setting of
  // `signalId` (copied from `settingId` when it has none), and reports it.
  // Returns 1 when it reported. The caller holds mutex_.
  int CheckAOReport(const std::string& settingId, const std::string& signalId, float value);

 protected:
  using ProtocolType::checkSeq_;
  using ProtocolType::dataReady_;
  using ProtocolType::dataStateMutex_;
  using ProtocolType::lastDataTime_;

  DataType record_;
  int b_mode_;
  std::map<std::string, std::string> mobileAlarmIdMap_;
  std::map<std::string, std::string> mobileSignalNameMap_;
  std::map<std::string, std::string> alarmSignalIdMap_;
  ThresholdMap upThresholdMap_;
  ThresholdMap up2ThresholdMap_;
  ThresholdMap lowThresholdMap_;
  ThresholdMap low2ThresholdMap_;
  boost::posix_time::ptime jsonTime_;
  std::mutex mutex_;
  Json::Value jsonData_;
  std::map<std::string, std::pair<std::string, std::string>> aiSignalMap_;

  // Changes whenever settings loading touches a configuration map, so that
  // what a pass derives from the maps is derived again. Guarded by mutex_.
  unsigned configGeneration_ = 0;
  // Guards the host's change-report settings between the host's settings
  // step and the mode-1 walk. Taken before mutex_ where both are held.
  std::mutex hostSettingsMutex_;

  // Every taking of mutex_ goes through here, so that the thread completing
  // a pass (in a PassFirst::Scope) is served before threads asking in a loop.
  std::unique_lock<std::mutex> TakeMutex() { return passFirst_.Lock(mutex_); }
  PassFirst passFirst_;

 private:
  // What the mode-1 walk needs of one dictionary entry, resolved once per
  // configuration: the snapshot member (found with the inserting lookup) and
  // the entry's (signal id, signal name). Entries whose signal id has no
  // setting id have none. Kept small: a device holds one per analog point.
  struct AnalogCheck {
    const Json::Value* member;
    const std::pair<std::string, std::string>* signal;
  };

  // What a threshold check needs of one entry, resolved once per
  // configuration: the snapshot member, the entry, and whether it is an
  // upper limit.
  struct ThresholdCheck {
    const Json::Value* member;
    ThresholdMap::value_type* entry;
    bool above;
  };

  void CheckAnalogPoints();
  void ResolveAnalogChecks();
  void ResolveThresholdChecks();
  void LoadDictionaryFile();

  std::unique_ptr<ValueTextMemo> valueTexts_;  // made by the first threshold report

  std::vector<AnalogCheck> analogChecks_;
  unsigned analogChecksGeneration_ = ~0u;
  std::vector<ThresholdCheck> thresholdChecks_;
  unsigned thresholdChecksGeneration_ = ~0u;

  // Reused by the mode-1 walk and the threshold reports so that a pass
  // allocates no text.
  std::string settingId_;
  std::string valueText_;
  std::string description_;
};
