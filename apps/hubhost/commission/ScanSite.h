#pragma once

#include <string>
#include <vector>

#include "core/SiteFile.h"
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
// their address, on the line at `found`'s settings: its serial device,
// rate, parity and stop bits, or the TCP gateway of `given`, the line the
// run was given; with that line's timeout, retries, pause (when one was
// given; else the line's own at the rate found) and RS-485 mode, so that
// the file polls as that line did.
std::string ScanSiteText(const LineSettings& found, const SiteConfig& given,
                         const std::vector<FoundUnit>& units);
