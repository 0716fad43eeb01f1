#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>

#include "core/Options.h"
#include "line/LineSettings.h"
#include "line/ModbusTransport.h"
#include "line/SiteScheduler.h"

// Makes the side of the line of the site's unit at `unit` (an index), given
// the device's own baud rate (used when neither --baud nor the site file
// gives one). All units of a real line share its one connection.
using TransportFactory =
    std::function<std::unique_ptr<ModbusTransport>(std::size_t unit, int deviceBaud)>;

// The settings the site's real line is opened with: its serial device or
// TCP gateway, its rate (the device's own `deviceBaud` when neither --baud
// nor the site file gives one), framing, timeout and pause, and the stop
// signals that end its waits; the first unit's address. Throws
// std::invalid_argument for a bad TCP address.
LineSettings SiteLineSettings(const Options& options, int deviceBaud);

// The line the options ask for: a simulated unit for each unit of the site
// (with its register file applied) unless the site has a serial or TCP
// line. Checks the options and reads the files now; throws
// std::invalid_argument for bad input.
TransportFactory MakeTransportFactory(const Options& options);

// Link statistics at the end of a run on a real line, as field tools print
// them: the line's, and each unit's when there are several; nothing for
// simulated units.
void PrintLinkSummary(const Options& options, const SiteScheduler& scheduler, std::ostream& out);
