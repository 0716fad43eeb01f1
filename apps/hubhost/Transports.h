#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "Options.h"
#include "host/HubController.h"
#include "host/ModbusTransport.h"

// Makes the line for a device, given the device's own baud rate (used when
// --baud is not given).
using TransportFactory = std::function<std::unique_ptr<ModbusTransport>(int deviceBaud)>;

// The line the options ask for: the simulated unit (with --registers
// applied) unless --serial or --tcp names a real one. Checks the options
// and reads the files now; throws std::invalid_argument for bad input.
TransportFactory MakeTransportFactory(const Options& options);

// Link statistics at the end of a run on a real line, as field tools print
// them; nothing for the simulated unit.
void PrintLinkSummary(const Options& options, const HubController& controller,
                      std::ostream& out);
