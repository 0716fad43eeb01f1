/*
 * Reads JSON documents from disk and applies the register overrides in them to one simulated unit
 * or to a map of units by address. For a map, an object with a "units" member is taken unit by
 * unit, and any other document goes whole to each unit. ReadJsonFile puts the path into its own
 * errors, so it is called outside the try blocks that put the path before the errors raised later.
 */
#include "InputFiles.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <json/reader.h>

#include "sim/UnitRegisters.h"

namespace {

// The parser's complaints come as indented lines.
std::string OneLine(const std::string& text) {
  std::string line;
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      // A run of whitespace is only remembered here and written as one space before the next
      // visible character, so runs at either end vanish: "\n  a\n b\n" becomes "a b".
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

// The address a member of "units" names: a whole number in decimal as a
// unit's address is written, 0..255 (the range a line may serve is the
// caller's to check), else refused naming it.
int UnitOfName(const std::string& name) {
  // Leading zeros are refused so that an address has a single spelling: "7" passes, "07" does not.
  // Three digits at most keep std::stoi in range; "256" converts and is refused by the limit
  // below.
  const bool whole = !name.empty() && name.size() <= 3 &&
                     std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                     (name.size() == 1 || name[0] != '0');
  const int unit = whole ? std::stoi(name) : -1;
  if (unit < 0 || unit > 255) {
    throw std::invalid_argument("\"" + name + "\" in \"units\" is not a unit's address");
  }
  return unit;
}

}  // namespace

Json::Value ReadJsonFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument(path + ": cannot open file");
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    throw std::invalid_argument(path + ": invalid JSON: " + OneLine(errors));
  }
  return root;
}

void ApplyRegistersFile(UnitRegisters& unit, const std::string& path) {
  const Json::Value overrides = ReadJsonFile(path);
  try {
    unit.ApplyOverrides(overrides);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
}

void ApplyRegistersFileToUnits(std::map<int, UnitRegisters>& units, const std::string& path) {
  const Json::Value overrides = ReadJsonFile(path);
  try {
    // The object test has to come first, since JsonCpp's isMember is not meant for arrays or
    // scalars.
    if (!overrides.isObject() || !overrides.isMember("units")) {
      for (auto& unit : units) unit.second.ApplyOverrides(overrides);
      return;
    }
    const Json::Value& perUnit = overrides["units"];
    const bool captured = overrides.isMember("capture") && overrides["capture"].isObject();
    // Comparing the size refuses surplus members without listing them. A "capture" that is not an
    // object is not allowed for, so it makes the size 2 where 1 is expected.
    if (overrides.size() != (captured ? 2u : 1u) || !perUnit.isObject()) {
      throw std::invalid_argument(
          "expected {\"units\": {UNIT: {ADDRESS: VALUE, ...}, ...}}, and a \"capture\" object "
          "beside it at most");
    }
    if (perUnit.empty()) throw std::invalid_argument("\"units\" names no unit");
    for (auto it = perUnit.begin(); it != perUnit.end(); ++it) {
      const std::string name = it.name();
      const auto unit = units.find(UnitOfName(name));
      if (unit == units.end()) {
        throw std::invalid_argument("\"" + name + "\" is not a unit served here");
      }
      unit->second.ApplyOverrides(*it);
    }
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
}

std::vector<int> UnitsOfRegistersFile(const std::string& path) {
  const Json::Value overrides = ReadJsonFile(path);
  std::vector<int> addresses;
  // On a const value, looking up a missing member gives null and adds nothing, so a file without
  // "units" ends here with an empty list.
  if (!overrides.isObject() || !overrides["units"].isObject()) return addresses;
  try {
    if (overrides["units"].empty()) throw std::invalid_argument("\"units\" names no unit");
    for (const std::string& name : overrides["units"].getMemberNames()) {
      addresses.push_back(UnitOfName(name));
    }
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
  // Member names come in text order, where "10" stands before "2"; sorting the numbers puts 2
  // first.
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}
