#pragma once

#include <map>
#include <string>
#include <tuple>

// A configured limit: signal id reported for it, the value that raises the
// alarm, the value that clears it, whether it stands, and its alarm level.
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;

// Element indices of ThresholdEntry.
enum ThresholdField { kSignalId, kThreshold, kRecoverValue, kAlarmActive, kAlarmLevel };

// Limits by signal name (the point's label), ordered byte by byte.
using ThresholdMap = std::map<std::string, ThresholdEntry>;
