#pragma once

#include <cstddef>
#include <vector>

#include "host/ModbusRequest.h"

class Site;

// The reads a pass of the unit at `unit` (an index) makes, in order: the
// plug-in's own plan, found by a pass of a scratch device configured as the
// unit's, whose every read is answered with zeros off the line.
std::vector<ModbusRequest> UnitPollPlan(Site& site, std::size_t unit);
