#pragma once

#include <string>

#include <json/value.h>

class UnitRegisters;

// The JSON files the programs read. Errors are std::invalid_argument, name
// the file and fit on one line, as the programs print them.

// A whole JSON document.
Json::Value ReadJsonFile(const std::string& path);
// Register overrides of the simulated unit: an object from register address
// (decimal text) to value.
void ApplyRegistersFile(UnitRegisters& unit, const std::string& path);
