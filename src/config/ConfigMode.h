#pragma once

#include <json/value.h>

// The configuration mode "appSetting"/"b_mode" carries, if it carries one:
// the leading integer of its text form (0 for a word). False when
// "appSetting" is not an object or "b_mode" is absent or null.
bool ReadConfigMode(const Json::Value& settings, int& mode);
