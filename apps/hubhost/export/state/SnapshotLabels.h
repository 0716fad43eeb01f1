#pragma once

// Snapshot members the export reads by name: the ones Home Assistant's
// climate entity reads and the commands read back.
namespace snapshot_labels {
constexpr const char* kSwitchSetting = "开关机设置";   // "开机" on, "关机" off
constexpr const char* kSwitchedOn = "开机";
constexpr const char* kSetTemperature = "设定温度";
constexpr const char* kSetHumidity = "设定湿度";
constexpr const char* kReturnAirTemperature = "回风温度";
constexpr const char* kReturnAirHumidity = "回风湿度";
constexpr const char* kSetTemperatureMin = "温度设定最小值";
constexpr const char* kSetTemperatureMax = "温度设定最大值";
constexpr const char* kSetHumidityMin = "湿度设定最小值";
constexpr const char* kSetHumidityMax = "湿度设定最大值";
constexpr const char* kAlarms = "AlertArray";
constexpr const char* kRecordTime = "更新时间";  // when the plug-in made the snapshot, to the second
}  // namespace snapshot_labels
