#pragma once

#include <string>
#include <vector>

#include "line/LineSettings.h"

// A unit a scan found: its address, the line's setting it answered at,
// and how long its reply took.
struct FoundUnit {
  int address = 0;
  double replyMs = 0;
  // It answered with an exception: a unit is there, though it does not
  // serve the register asked.
  bool exception = false;
};

// A site file (ReadSiteFile's form) of the units found, named "unit" and
// their address, on the line at `line`'s settings: its serial device,
// rate, parity and stop bits, or its TCP gateway `tcp`.
std::string ScanSiteText(const LineSettings& line, const std::string& tcp,
                         const std::vector<FoundUnit>& units);
