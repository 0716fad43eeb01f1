#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/seams/TimeText.h"

// The topics of a site: B = <prefix>/<site>; a unit's under B/<unit>/.
class ExportTopics {
 public:
  ExportTopics(const std::string& prefix, const std::string& site) : base_(prefix + "/" + site) {}

  std::string Bridge() const { return base_ + "/bridge"; }
  // "availability", "state", "alarms", "history".
  std::string Unit(const std::string& unit, const char* leaf) const { return base_ + "/" + unit + "/" + leaf; }

 private:
  std::string base_;
};

// A payload as compact JSON in UTF-8, each real written as `show` writes the
// unit's values (SingleText: 22.6, not 22.600000381469727).
std::string PayloadText(Json::Value value);

// A unit's state: the snapshot's members by label, and "time", "seq" and
// "record", its identity (left out when null); "line", the name of the
// unit's line on a site of named lines (left out when empty); "clock", the
// marks of a time not to be trusted (StoredClockMark bits) as words, as the
// history's CSV writes them ("unsynchronised", "stepped", "before-build", by
// spaces), left out for a time to trust.
std::string StatePayload(const Json::Value& snapshot, std::int64_t timeMs, unsigned long seq,
                         const Json::Value& record, const std::string& line, int clock = 0);
// The identity of a state sent without a history: the unit and the time of
// its pass, "ac1/2026-12-15T09:00:00.250Z", the same on the history topic
// when it is sent there after an outage.
std::string PassIdentity(const std::string& unit, std::int64_t timeMs);
// A stored record as decoded: the snapshot's members, its own "time", and
// "record", its id in the history database; "clock" as in a state.
std::string HistoryPayload(const Json::Value& snapshot, std::int64_t timeMs, std::int64_t record,
                           int clock = 0);
// The alarms standing: {"time": ..., "standing": [labels...]}.
std::string AlarmsPayload(const std::vector<std::string>& standing, std::int64_t timeMs);

// Whether two snapshots hold the same values, the time stamp each carries
// aside: a snapshot of a unit whose values stayed is not a change.
bool SameValues(const Json::Value& snapshot, const Json::Value& other);
