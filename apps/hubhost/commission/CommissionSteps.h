#pragma once

#include <optional>
#include <string>
#include <vector>

#include "LineFraming.h"

struct Options;
class Step;
class StepTable;

// What --scan-bauds, --scan-framings, --scan-timeout and --scan-site ask of
// a scan; empty lists: the line's own setting.
struct ScanOptions {
  std::vector<int> bauds;
  std::vector<line_framing::Framing> framings;
  std::optional<double> timeout;  // seconds an address is waited for
  std::string siteFile;           // "": none written
};

// The commissioning steps, each added where its file says. `line` is the
// run's options (parsed but for the steps): the line the steps open a
// connection of their own to.
void AddReadStep(StepTable& table, const Options& line);     // read=START:COUNT
void AddCaptureStep(StepTable& table, const Options& line);  // capture=FILE
// scan[=ADDRESSES]
void AddScanStep(StepTable& table, const Options& line, const ScanOptions& scan);
// Whether `step` is a scan, which --scan-bauds and the other scan options
// are for.
bool IsScanStep(const Step& step);
