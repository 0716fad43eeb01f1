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
//
// A rebuild writes only the members whose source bytes changed since the
// last build: a conversion depends on nothing else, so the other members
// already hold what they would be given.
//
// No string of the snapshot lives in the device or the plug-in's image, so
// that a copy a host keeps stays whole and unchanged after later passes,
// after the device is destroyed and after the plug-in is unloaded: the keys
// and the alarm words are the process's shared texts (SharedTexts.h), the
// other texts the snapshot's own copies. A steady rebuild allocates only the
// new "更新时间" text; other texts are copied only when their point changes.
class SnapshotBuilder {
 public:
  void Build(const tavik_Data_t& record, Json::Value& snapshot);

 private:
  void ResolveSlots(Json::Value& snapshot);

  void WriteTimeStamp(const tavik_Data_t& record, Json::Value& member);

  Json::Value* resolvedFor_ = nullptr;
  tavik_Data_t built_{};  // the record of the last build
  std::array<Json::Value*, kUnitPoints.size()> slots_{};
  std::array<Json::Value*, kAlarmPointCount> alertSlots_{};
};

// The text of a record time stamp: "2024-3-5 9:7:2", no padding. Writes at
// most 26 bytes and a terminating zero; returns the length.
int FormatTimeStamp(const std::uint8_t* stamp, char* text, std::size_t size);
std::string TimeStampText(const std::uint8_t (&stamp)[7]);
