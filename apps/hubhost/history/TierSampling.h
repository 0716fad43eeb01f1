#pragma once

#include <json/value.h>

#include "history/HistoryTier.h"

// A snapshot's points as the tier keeps them, in the snapshot's order:
// each member that is a number (or true/false outside "AlertArray", as 1/0,
// as charts draw it) an analog point, each true/false of "AlertArray" an
// alarm. Text members are left out. Fills `sample`, whose entries are
// reused from call to call.
void TierSampleOf(const Json::Value& snapshot, TierSample& sample);
