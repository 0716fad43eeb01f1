#pragma once

#include <cstddef>

#include <json/value.h>

// The texts that every device's snapshot holds alike: the points' labels,
// which are its keys and those of "AlertArray", and the words of an alarm's
// state. A process keeps them once, for all its devices, and the snapshots
// refer to them instead of each holding copies.
//
// A host may keep a copy of a snapshot (code 803 hands out its address) past
// the device's end and the plug-in's unloading, and the JSON library copies
// a static string's address, not its bytes. So these bytes live in a mapping
// of their own, outside the plug-in's image and its heap, which is never
// unmapped: a few KiB a process, left behind when the plug-in is unloaded.
class SharedTexts {
 public:
  // Made by the first call, on any thread.
  static const SharedTexts& Get();

  Json::StaticString Label(std::size_t point) const { return Json::StaticString(labels_[point]); }
  Json::StaticString Alarm() const { return Json::StaticString(alarm_); }
  Json::StaticString Normal() const { return Json::StaticString(normal_); }
  Json::StaticString Invalid() const { return Json::StaticString(invalid_); }

 private:
  SharedTexts();

  const char** labels_;  // one for each of kUnitPoints, in the mapping too
  const char* alarm_;
  const char* normal_;
  const char* invalid_;
};
