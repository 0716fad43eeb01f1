/*
 * Copies the signal id first and then overwrites two characters; an id that is too short leaves
 * settingId untouched.
 */
#include "publish/SettingId.h"

bool MakeSettingId(const std::string& signalId, std::string& settingId) {
  if (!HasSettingId(signalId)) return false;
  settingId = signalId;
  settingId[3] = '6';
  settingId[8] = '1';
  return true;
}
