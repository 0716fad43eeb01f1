#include "sim/UnitRegisters.h"

#include <stdexcept>

namespace {

struct Range {
  std::uint16_t first;
  std::uint16_t last;
};

// The register ranges the unit answers; anything else is an illegal address.
constexpr Range kServed[] = {
    {2100, 2119}, {2130, 2133}, {2139, 2147}, {2152, 2156}, {2173, 2174}, {2180, 2182},
    {2206, 2212}, {2217, 2217}, {2226, 2227}, {2500, 2518}, {2530, 2544}, {2600, 2604},
    {2974, 2975}, {3000, 3002}, {3052, 3052}, {3064, 3067}, {3184, 3187},
};

struct Preset {
  std::uint16_t address;
  std::uint16_t value;
};

// A unit running in cooling mode on a mild day. Values in the unit's own
// raw form: temperatures and humidities in tenths, pressures in hundredths.
constexpr Preset kRunningUnit[] = {
    {2130, 0x0040},  // status: unit running, no alarm present
    {2133, 0x0101},  // mode: cooling, compressor sub-mode
    {2142, 0x0000},  // actual control: return air
    {2145, 0x3C00},  // cooling output 60 %, heating 0 %
    {2146, 0x0000},  // dehumidifying and humidifying output 0 %
    {2147, 0x5000},  // indoor fan output 80 %
    {2152, 245},     // return air 24.5 °C
    {2153, 450},     // return air 45.0 %RH
    {2154, 180},     // supply air 18.0 °C
    {2155, 600},     // supply air 60.0 %RH
    {2156, 302},     // outdoor 30.2 °C
    {2173, 245},     // control temperature
    {2174, 450},     // control humidity
    {2180, 70},      // outdoor fan control
    {2182, 1450},    // indoor fan speed, rpm
    {2206, 2024}, {2207, 6}, {2208, 1}, {2209, 12}, {2210, 30}, {2211, 0},  // unit clock
    {2212, 0x0F00},  // temperature demand 15, humidity demand 0
    {2217, 230},     // mains voltage
    {2226, 25},      // indoor fan current 2.5 A
    {2227, 421},     // indoor fan module 42.1 °C
    {2502, 3600},    // compressor speed, rpm
    {2503, 3600},    // compressor target speed, rpm
    {2504, 540},     // compressor DC bus, V
    {2505, 721},     // discharge 72.1 °C
    {2506, 152},     // suction 15.2 °C
    {2507, 2250},    // discharge pressure 22.50
    {2508, 850},     // suction pressure 8.50
    {2509, 452},     // discharge saturation 45.2 °C
    {2510, 269},     // discharge superheat 26.9 K
    {2511, 101},     // suction saturation 10.1 °C
    {2512, 51},      // suction superheat 5.1 K
    {2513, 480},     // compressor drive module 48.0 °C
    {2515, 85},      // compressor current 8.5 A
    {2516, 240},     // expansion valve steps
    {2517, 50},      // subcooling 5.0 K
    {2518, 352},     // liquid line 35.2 °C
    {2540, 700},     // outdoor fan 1 speed, rpm
    {2542, 540},     // outdoor fan DC bus, V
    {2543, 15},      // outdoor fan 1 current 1.5 A
    {2544, 381},     // outdoor fan 1 module 38.1 °C
    {2600, 700},     // outdoor fan 2 speed, rpm
    {2603, 15},      // outdoor fan 2 current 1.5 A
    {2604, 372},     // outdoor fan 2 module 37.2 °C
    {2974, 0x614E}, {2975, 0x00BC},  // energy counter 12345678, low word first
    {3000, 1},       // switched on
    {3001, 250},     // set temperature 25.0 °C
    {3002, 500},     // set humidity 50.0 %RH
    {3052, 0},       // control by return air
    {3064, 180}, {3065, 320},  // set temperature range 18.0..32.0 °C
    {3066, 300}, {3067, 700},  // set humidity range 30.0..70.0 %RH
    {3184, 100}, {3185, 350},  // return air low/high temperature alarm limits
    {3186, 200}, {3187, 800},  // return air low/high humidity alarm limits
};

}  // namespace

UnitRegisters::UnitRegisters() : values_(0x10000, 0), served_(0x10000, false) {
  for (const Range& range : kServed) {
    for (unsigned a = range.first; a <= range.last; ++a) served_[a] = true;
  }
  for (const Preset& preset : kRunningUnit) values_[preset.address] = preset.value;
}

bool UnitRegisters::ServesRange(unsigned start, unsigned count) const {
  if (count == 0 || start + count > 0x10000) return false;
  for (unsigned a = start; a < start + count; ++a) {
    if (!served_[a]) return false;
  }
  return true;
}

void UnitRegisters::Set(std::uint16_t address, std::uint16_t value) {
  values_[address] = value;
  served_[address] = true;
}

void UnitRegisters::ApplyOverrides(const Json::Value& overrides) {
  if (!overrides.isObject()) {
    throw std::invalid_argument("registers: expected a JSON object of address to value");
  }
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    const std::string name = it.name();
    std::size_t used = 0;
    unsigned long address = 0;
    try {
      address = std::stoul(name, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    if (name.empty() || used != name.size() || address > 0xFFFF || name[0] == '-' ||
        name[0] == '+') {
      throw std::invalid_argument("registers: \"" + name + "\" is not a register address 0..65535");
    }
    if (!it->isIntegral() || it->asLargestInt() < 0 || it->asLargestInt() > 0xFFFF) {
      throw std::invalid_argument("registers: value of \"" + name + "\" is not 0..65535");
    }
    Set(static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(it->asUInt()));
  }
}
