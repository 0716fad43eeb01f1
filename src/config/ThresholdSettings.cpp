#include "config/ThresholdSettings.h"

#include "config/SettingsText.h"

namespace {

struct LimitKind {
  const char* valueKey;
  const char* recoverKey;
  const char* levelKey;
  const char* idSuffix;
};

// In the order of ThresholdMaps.
constexpr LimitKind kKinds[] = {
    {"UpValue", "UpReconverValue", "UpAlarmLevel", "001"},
    {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002"},
    {"LowValue", "LowReconverValue", "LowAlarmLevel", "003"},
    {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004"},
};

void StoreKind(const Json::Value& item, const LimitKind& kind, const std::string& id,
               const std::string& name, ThresholdMap& map) {
  const Json::Value& value = item[kind.valueKey];
  const Json::Value& recover = item[kind.recoverKey];
  const Json::Value& level = item[kind.levelKey];
  if (!Given(value) || !Given(recover) || !Given(level)) return;
  // In order, each text only once the ones before it are known not to be
  // empty: a limit that stores nothing reads no further, so a mistyped
  // member after an empty one does not abort the load.
  const std::string valueText = TextOf(value);
  if (valueText.empty()) return;
  const std::string recoverText = TextOf(recover);
  if (recoverText.empty()) return;
  const std::string levelText = TextOf(level);
  if (levelText.empty()) return;
  map[name] = ThresholdEntry(id + kind.idSuffix, LeadingFloat(valueText),
                             LeadingFloat(recoverText), false, LeadingInteger(levelText));
}

}  // namespace

void LoadThresholdSettings(const Json::Value& settings, const ThresholdMaps& maps) {
  for (ThresholdMap* map : maps) map->clear();
  if (!settings.isObject()) return;
  const Json::Value& items = settings["thresholdSetting"];
  if (!items.isObject()) return;
  for (const Json::Value& item : items) {
    if (!item.isObject()) continue;
    const Json::Value& idValue = item["ID"];
    const Json::Value& nameValue = item["SignalName"];
    if (!Given(idValue)) continue;
    const std::string id = TextOf(idValue);
    if (id.empty()) continue;
    if (!Given(nameValue)) continue;
    const std::string name = TextOf(nameValue);
    if (name.empty()) continue;
    for (std::size_t k = 0; k < maps.size(); ++k) StoreKind(item, kKinds[k], id, name, *maps[k]);
  }
}
