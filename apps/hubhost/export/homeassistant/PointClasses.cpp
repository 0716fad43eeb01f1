#include "export/homeassistant/PointClasses.h"

#include <array>

namespace {

struct LabelWord {
  const char* word;  // a part of the label, UTF-8
  PointClass point;
};

// The first row whose word the label holds decides. Rows that must win over
// a shorter word come before it: superheat and subcooling are temperature
// differences (Home Assistant converts a "temperature" as an absolute one: a
// difference of 0 would show as 32 °F); the dehumidifying compensation is
// a flag of the unit's mode (a bit, 0 or 1), no quantity; the alarm limits of
// return air name their quantity only in a word ("high temperature alarm
// limit"), the set point ranges are settings too, a demand is a share
// without unit.
const std::array<LabelWord, 18> kLabelWords{{
    {"过热度", {"", "K", "measurement"}},
    {"过冷度", {"", "K", "measurement"}},
    {"温度补偿", {"", "", ""}},
    {"温报警限值", {"temperature", "°C", "measurement", "diagnostic"}},
    {"湿报警限值", {"humidity", "%", "measurement", "diagnostic"}},
    {"温度设定最", {"temperature", "°C", "measurement", "diagnostic"}},
    {"湿度设定最", {"humidity", "%", "measurement", "diagnostic"}},
    {"需求", {"", "", "measurement"}},
    {"实时时钟", {"", "", ""}},
    {"模式", {"", "", ""}},
    {"温度", {"temperature", "°C", "measurement"}},
    {"湿度", {"humidity", "%", "measurement"}},
    {"压力", {"pressure", "bar", "measurement"}},
    {"电流", {"current", "A", "measurement"}},
    {"电压", {"voltage", "V", "measurement"}},
    {"转速", {"", "rpm", "measurement"}},
    {"耗电量", {"energy", "kWh", "total_increasing"}},
    {"%", {"", "%", "measurement"}},
}};

}  // namespace

PointClass PointClassOf(const std::string& label) {
  for (const LabelWord& row : kLabelWords) {
    if (label.find(row.word) != std::string::npos) return row.point;
  }
  return {"", "", "measurement"};
}
