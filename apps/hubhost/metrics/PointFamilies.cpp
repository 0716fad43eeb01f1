#include "metrics/PointFamilies.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/seams/NumberText.h"
#include "metrics/ExpositionText.h"

namespace {

// The families. Temperatures stay in degrees Celsius, as the guidance
// prefers; a difference of temperatures has a family of its own, so that an
// average of temperatures is one of absolute ones. Shares given in percent
// are ratios (0 to 1); pressures in bar are pascals; energy in kWh is
// joules; speeds in rpm are hertz (revolutions per second), the base unit
// of a frequency.
enum Family : std::size_t {
  kTemperature, kTemperatureDifference, kTemperatureSetting, kTemperatureAlarmLimit,
  kHumidity, kHumiditySetting, kHumidityAlarmLimit, kPressure, kCurrent, kVoltage,
  kRotationSpeed, kOutput, kDemand, kDriveControl, kValveOpening, kModeActive, kEnergy,
  kUnclassified, kFamilies
};
static_assert(kFamilies == kPointFamilyCount);

constexpr std::array<PointFamily, kPointFamilyCount> kFamilyTable{{
    {"tavik_temperature_celsius", "gauge", "Temperatures the unit measures, by the snapshot's label"},
    {"tavik_temperature_difference_celsius", "gauge",
     "Differences of temperatures (superheat, subcooling), by the snapshot's label"},
    {"tavik_temperature_setting_celsius", "gauge",
     "The unit's temperature set point and the bounds it accepts for it"},
    {"tavik_temperature_alarm_limit_celsius", "gauge",
     "Return-air temperatures past which the unit raises an alarm"},
    {"tavik_relative_humidity_ratio", "gauge", "Relative humidities the unit measures (0 to 1)",
     1, -2},
    {"tavik_relative_humidity_setting_ratio", "gauge",
     "The unit's humidity set point and the bounds it accepts for it (0 to 1)", 1, -2},
    {"tavik_relative_humidity_alarm_limit_ratio", "gauge",
     "Return-air relative humidities past which the unit raises an alarm (0 to 1)", 1, -2},
    {"tavik_pressure_pascals", "gauge", "Refrigerant pressures, as the unit gives them", 1, 5},
    {"tavik_current_amperes", "gauge", "Currents of the unit's drives"},
    {"tavik_voltage_volts", "gauge", "Supply and DC bus voltages"},
    {"tavik_rotation_speed_hertz", "gauge", "Speeds of fans, compressor and pump, in revolutions per second",
     1, 0, 60},
    {"tavik_output_ratio", "gauge", "Outputs of cooling, heating, (de)humidifying and the indoor fan (0 to 1)",
     1, -2},
    {"tavik_demand", "gauge", "The unit's temperature and humidity demand, in its own scale"},
    {"tavik_drive_control", "gauge", "The unit's control values for the outdoor fan and the pump, in its own scale"},
    {"tavik_valve_opening", "gauge", "The electronic expansion valve's opening, in the unit's own scale"},
    {"tavik_mode_active", "gauge", "1 while the mode (or the dehumidifying compensation) is on, else 0"},
    {"tavik_energy_joules_total", "counter", "Energy the unit has used", 36, 5},
    {"tavik_unclassified_value", "gauge",
     "Numbers of the snapshot that no family of the metrics names, by the snapshot's label"},
}};

struct LabelWord {
  const char* word;  // a part of the label, UTF-8
  const PointFamily* family;  // nullptr: left out
};

constexpr const PointFamily* F(Family family) { return &kFamilyTable[family]; }

// The first row whose word the label holds decides; rows that must win over
// a shorter word come before it. The unit's clock fields are left out: six
// calendar fields are no quantity, and the time of the last pass has its own
// family.
constexpr std::array<LabelWord, 23> kLabelWords{{
    {"耗电量", F(kEnergy)},
    {"实时时钟", nullptr},
    {"过热度", F(kTemperatureDifference)},
    {"过冷度", F(kTemperatureDifference)},
    {"温报警限值", F(kTemperatureAlarmLimit)},
    {"湿报警限值", F(kHumidityAlarmLimit)},
    {"设定温度", F(kTemperatureSetting)},
    {"温度设定", F(kTemperatureSetting)},
    {"设定湿度", F(kHumiditySetting)},
    {"湿度设定", F(kHumiditySetting)},
    {"需求", F(kDemand)},
    // A flag beside the modes, in their register: no temperature.
    {"温度补偿", F(kModeActive)},
    {"模式", F(kModeActive)},
    {"风机控制", F(kDriveControl)},
    {"氟泵控制", F(kDriveControl)},
    {"开度", F(kValveOpening)},
    {"温度", F(kTemperature)},
    {"湿度", F(kHumidity)},
    {"压力", F(kPressure)},
    {"电流", F(kCurrent)},
    {"电压", F(kVoltage)},
    {"转速", F(kRotationSpeed)},
    {"%", F(kOutput)},
}};

}  // namespace

const std::array<PointFamily, kPointFamilyCount>& PointFamilies() { return kFamilyTable; }

const PointFamily* PointFamilyOf(const std::string& label) {
  for (const LabelWord& row : kLabelWords) {
    if (label.find(row.word) != std::string::npos) return row.family;
  }
  return F(kUnclassified);
}

std::string ScaledValue(const std::string& text, const PointFamily& family) {
  if (family.mantissa == 1 && family.exponent == 0 && family.divisor == 1) return text;
  const double value = std::strtod(text.c_str(), nullptr) * double(family.mantissa) *
                       std::pow(10.0, family.exponent) / family.divisor;
  const auto point = text.find('.');
  if (family.divisor != 1 || text.find_first_of("eE") != std::string::npos) return SampleValue(value);
  const int decimals = point == std::string::npos ? 0 : int(text.size() - point - 1);
  std::string scaled = FixedText(value, std::max(0, decimals - family.exponent));
  // 0.450 is 0.45.
  if (scaled.find('.') != std::string::npos) {
    while (scaled.back() == '0') scaled.pop_back();
    if (scaled.back() == '.') scaled.pop_back();
  }
  return scaled;
}
