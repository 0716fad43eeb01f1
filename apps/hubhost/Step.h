#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "HistoryTime.h"

// One step of a run, as the command line gives it.
struct Step {
  enum class Kind { Pass, Control, Snapshot, Show, Cache, Query, Settings, Sleep, Watch, History, Trend };
  Kind kind = Kind::Pass;
  std::string text;               // the step as written, for messages
  unsigned long count = 1;        // pass: number of passes, 0 until interrupted
  int code = 0;                   // control: the control code
  std::vector<unsigned char> in;  // control: input bytes; cache: the file's bytes
  unsigned id = 0;                // query
  std::string name;               // query
  Json::Value settings;           // settings
  double seconds = 0;             // sleep
  std::string out;                // history, trend: the file written
  std::vector<std::string> labels;  // trend: the points drawn
  HistoryRange range;             // history, trend
  std::string unit;               // the one unit it is for; empty: every unit
};

// Parses one step; throws std::invalid_argument with a reason. A step that
// ends in @NAME, NAME one of `unitNames`, is for that unit only.
Step ParseStep(const std::string& text, const std::vector<std::string>& unitNames);
