#pragma once

#include <map>
#include <string>
#include <vector>

#include <json/value.h>

class UnitRegisters;

// The JSON files the programs read. Errors are std::invalid_argument, name
// the file and fit on one line, as the programs print them.

// A whole JSON document.
Json::Value ReadJsonFile(const std::string& path);
// Register overrides of the simulated unit: an object from register address
// (decimal text) to value.
void ApplyRegistersFile(UnitRegisters& unit, const std::string& path);
// Register overrides for the units of a simulated line, keyed by unit
// address: either one object of address to value, for every unit, or
// {"units": {"1": {...}, "3": {...}}} with an object for each unit it names
// (the others keep the running unit's image), and beside it the "capture"
// object of a file hubhost's capture= wrote (where and when, not read
// here). Names a unit not in `units`: an error.
void ApplyRegistersFileToUnits(std::map<int, UnitRegisters>& units, const std::string& path);
// The units a file of the per-unit form names, by address, ascending; none
// for the form of one object for every unit.
std::vector<int> UnitsOfRegistersFile(const std::string& path);
