#pragma once

#include <memory>
#include <ostream>

#include "Options.h"
#include "host/HubController.h"
#include "host/ModbusTransport.h"

// The line the options ask for: the simulated unit (with --registers
// applied) unless --serial or --tcp names a real one. Throws
// std::invalid_argument for bad input.
std::unique_ptr<ModbusTransport> MakeTransport(const Options& options);

// Link statistics at the end of a run on a real line; nothing for the
// simulated unit.
void PrintLinkSummary(const Options& options, const HubController& controller,
                      std::ostream& out);
