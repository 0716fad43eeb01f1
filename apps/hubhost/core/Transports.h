#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "core/Options.h"
#include "line/LineSettings.h"
#include "line/ModbusTransport.h"
#include "line/SiteScheduler.h"

// Makes the side of the line of the site's unit at `unit` (an index), given
// the device's own baud rate (used when neither --baud nor the site file
// gives one). All units of a real line share its one connection; each line
// has its own.
using TransportFactory =
    std::function<std::unique_ptr<ModbusTransport>(std::size_t unit, int deviceBaud)>;

// The settings the site's real line at `line` (an index of
// SiteConfig::lines) is opened with: its serial device or TCP gateway, its
// rate (the device's own `deviceBaud` when neither --baud nor the site file
// gives one), framing, timeout and pause, and the stop signals that end its
// waits; the address of its first unit. Throws std::invalid_argument for a
// bad TCP address.
LineSettings SiteLineSettings(const Options& options, std::size_t line, int deviceBaud);

// The lines the options ask for: a simulated unit for each unit of a line
// that has no serial device or TCP gateway (with its register file
// applied). Checks the options and reads the files now; throws
// std::invalid_argument for bad input. The factory refers to `options`.
TransportFactory MakeTransportFactory(const Options& options);

// Link statistics at the end of a run for each real line, as field tools
// print them: the line's, and each unit's when it has several; nothing for
// simulated units. `schedulers` holds each line's, in the site's order.
void PrintLinkSummary(const SiteConfig& site, const std::vector<const SiteScheduler*>& schedulers,
                      std::ostream& out);
