#pragma once

#include <array>

#include <json/value.h>

#include "device/ThresholdEntry.h"

// The four limit maps: upper, second upper, lower, second lower.
using ThresholdMaps = std::array<ThresholdMap*, 4>;

// Empties the four maps and fills them from "thresholdSetting": per item
// (visited in member-name order) an "ID" and a "SignalName", and per kind of
// limit a value, a recovery value and a level; a kind missing any of the
// three is not stored. Entries start clear. Throws the JSON library's error
// where an array or object stands for a text.
void LoadThresholdSettings(const Json::Value& settings, const ThresholdMaps& maps);
