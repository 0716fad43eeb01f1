#include "InputFiles.h"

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
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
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
