#pragma once

#include <array>

#include <json/value.h>

#include "device/UnitPoints.h"
#include "device/tavik_Data_t.h"

// Writes the unit's points from the record into the JSON snapshot, each
// under its label, the alarms again as booleans in "AlertArray".
//
// The first build creates the members; it also remembers where each member's
// value lives, so that later builds replace values in place without looking
// a key up. That stays right because the snapshot is never cleared, replaced
// or stripped of a member: a std::map node, and the value in it, keeps its
// address while other members come and go around it.
class SnapshotBuilder {
 public:
  void Build(const tavik_Data_t& record, Json::Value& snapshot);

 private:
  void ResolveSlots(Json::Value& snapshot);

  Json::Value* resolvedFor_ = nullptr;
  std::array<Json::Value*, kUnitPoints.size()> slots_{};
  std::array<Json::Value*, kAlarmPointCount> alertSlots_{};
};

// The text of a record time stamp: "2024-3-5 9:7:2", no padding.
std::string TimeStampText(const std::uint8_t (&stamp)[7]);
