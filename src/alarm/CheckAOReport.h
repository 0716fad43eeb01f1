#pragma once

#include "alarm/ChangeReport.h"
#include "device/UniDataDevice.h"
#include "device/WallClock.h"

template <typename DataType, typename ProtocolType, int DataIdValue>
int UniDataDevice<DataType, ProtocolType, DataIdValue>::CheckAOReport(
    const std::string& settingId, const std::string& signalId, float value) {
  auto& settings = this->aoSettingMap_;
  if (settings.empty()) return 0;
  auto own = settings.find(signalId);
  if (own == settings.end()) {
    const auto templ = settings.find(settingId);
    if (templ == settings.end()) return 0;
    // The signal gets a setting of its own, seeded from the template; later
    // changes of the template no longer reach it.
    own = settings.emplace(signalId, templ->second).first;
  }
  HubVDevice::BAOSetting& setting = own->second;
  if (!ChangeReportDue(setting, value, &wall_clock::Now)) return 0;
  setting.lastReportValue = value;
  setting.lastReportTime = static_cast<std::uint32_t>(wall_clock::Now());
  HubVDevice::CheckAOReport(signalId, value);
  return 1;
}
