/*
 * Reads the mode from the settings and leaves `mode` untouched when it returns false, so the
 * caller's value stands.
 */
#include "config/ConfigMode.h"

#include "config/SettingsText.h"

bool ReadConfigMode(const Json::Value& settings, int& mode) {
  if (!settings.isObject()) return false;
  const Json::Value& app = settings["appSetting"];
  if (!app.isObject()) return false;
  const Json::Value& value = app["b_mode"];
  if (!Given(value)) return false;
  mode = LeadingInteger(TextOf(value));
  return true;
}
