#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

// The holding registers of a simulated air-conditioning unit: which
// addresses it serves and their values. It starts as a running unit (return
// air about 24.5 °C and 45 %RH, set point 25.0 °C, cooling with compressor
// and fans turning, no alarm). This image is the unit's own: it is written
// from the unit's register list, not from the plug-in's tables, so that a
// mistake in one cannot hide in the other.
class UnitRegisters {
 public:
  UnitRegisters();

  bool Serves(std::uint16_t address) const { return served_[address]; }
  // True when every register of [start, start + count) is served.
  bool ServesRange(unsigned start, unsigned count) const;
  std::uint16_t Get(std::uint16_t address) const { return values_[address]; }
  // Sets a register and makes it part of the served map.
  void Set(std::uint16_t address, std::uint16_t value);

  // Applies a JSON object from register address (decimal text) to value
  // (0..65535). Throws std::invalid_argument naming the bad member.
  void ApplyOverrides(const Json::Value& overrides);

 private:
  std::vector<std::uint16_t> values_;
  std::vector<bool> served_;
};
