#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

// The "mobile" dictionary in "thresholdSetting": per member an alarm-id
// text "NMAlarmID;ID;SignalNumber;" and a signal name. Adds and replaces
// entries; logs each member with the host's level and value for it (a lookup
// enters 0 into those maps). Throws the JSON library's error when
// "thresholdSetting" is neither null nor an object, or a part has no text.
void LoadMobileDictionary(const Json::Value& settings, std::uint32_t dataId,
                          std::map<std::string, std::string>& alarmIds,
                          std::map<std::string, std::string>& signalNames,
                          std::map<std::string, int>& levels,
                          std::map<std::string, float>& values);
