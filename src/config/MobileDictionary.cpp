/*
 * Fills the alarm-id and signal-name maps from the members of "thresholdSetting", joining three
 * parts of each member into one alarm text. Entries of members that are no longer in the settings
 * remain, as nothing is cleared.
 */
#include "config/MobileDictionary.h"

#include <iostream>

#include "config/SettingsText.h"

void LoadMobileDictionary(const Json::Value& settings, std::uint32_t dataId,
                          std::map<std::string, std::string>& alarmIds,
                          std::map<std::string, std::string>& signalNames,
                          std::map<std::string, int>& levels,
                          std::map<std::string, float>& values) {
  std::cout << "here 1" << std::endl;
  const Json::Value& items =
      settings.isObject() ? settings["thresholdSetting"] : Json::Value::nullSingleton();
  if (!Given(items)) return;
  std::cout << "here 2" << std::endl;
  for (const std::string& key : items.getMemberNames()) {
    std::cout << "here " << key << std::endl;
    const Json::Value& item = items[key];
    if (!item.isObject()) continue;
    if (Given(item["SignalName"])) signalNames[key] = TextOf(item["SignalName"]);
    std::string text;
    for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
      const Json::Value& value = item[part];
      if (Given(value)) {
        text += TextOf(value);
      } else {
        std::cout << dataId << ' ' << part << " is missing" << std::endl;
      }
      // The separator follows a missing part too, which keeps the positions fixed: NMAlarmID 7 and
      // SignalNumber 3 without an ID give `7;;3;`.
      text += ';';
    }
    std::cout << "mobile:" << key << ":" << text << " level:" << levels[key]
              << " value:" << values[key] << std::endl;
    // Stored last, so a part that throws leaves the key's earlier alarm text in place.
    alarmIds[key] = text;
  }
}
