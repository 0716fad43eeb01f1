#pragma once

#include <memory>
#include <string>

#include "line/LineSettings.h"
#include "line/LineTransport.h"

struct Options;
struct SiteConfig;
class Site;

// Refuses the commissioning step written `step` on a site of several lines:
// its connection of its own, the settings it scans and the site file it
// writes are one line's. Throws std::invalid_argument.
void RefuseSeveralLines(const SiteConfig& site, const std::string& step);

// A line of a commissioning step's own, opened now: the site's line (a
// serial device or a TCP gateway) with `settings`. The session's own
// connection to it is closed first (the next pass opens it again), as a
// gateway may serve one connection at a time. A serial line is shared by every
// descriptor open on it; libmodbus sets it back as it found it when this
// one closes, so a step at other settings leaves the session's line at its
// own. Throws LineSetupError when the line cannot be opened.
std::shared_ptr<LineTransport> OpenStepLine(Site& site, const LineSettings& settings);

// The settings of the site's line as the session opened it: its rate the
// device's own when the options give none.
LineSettings SessionLineSettings(const Options& options, Site& site);
