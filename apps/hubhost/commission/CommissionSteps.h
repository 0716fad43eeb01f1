#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LineFraming.h"

struct Options;
class HeardReplies;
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
// monitor[=SECONDS]: listens, sending nothing. Its parser sets `asked`, so
// that the units' sides of the line answer from `heard` while it listens.
void AddMonitorStep(StepTable& table, const Options& line, std::shared_ptr<HeardReplies> heard,
                    bool& asked);
// Whether `step` is a scan, which --scan-bauds and the other scan options
// are for.
bool IsScanStep(const Step& step);
// Whether `step` is a monitor.
bool IsMonitorStep(const Step& step);
// Tells the monitor `step` that no step after it polls the line: it goes
// on listening when it ends, so that a command that arrives then, or as the
// run ends, is refused unsent as one during it.
void MonitorListensOn(Step& step);
