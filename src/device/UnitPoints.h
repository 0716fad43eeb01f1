#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/PollPlan.h"

// How a point's raw datum becomes its published value.
enum class Conversion : std::uint8_t {
  Alarm,             // bit: "告警" / "正常", and a boolean in "AlertArray"
  TwoState,          // bit: set gives `first`, clear gives `second`
  Flag,              // bit as the integer 1 or 0
  HighByte,          // bits 8..15, 0..255
  LowByte,           // bits 0..7, 0..255
  SignedHighByte,    // bits 8..15 as a signed 8-bit number
  SignedLowByte,     // bits 0..7 as a signed 8-bit number
  TenthsSigned,      // s16 / 10 in single precision
  TenthsUnsigned,    // u16 / 10 in single precision
  HundredthsSigned,  // s16 / 100 in single precision
  CountSigned,       // s16, unscaled
  CountUnsigned,     // u16, unscaled
  Choice,            // whole word: 0 gives `first`, 1 gives `second`, else "无效值"
  ChoiceLowByte,     // the same on the low byte
  Energy,            // u32 of this word (low) and the next (high), / 100
  TimeStamp,         // the record's time stamp as "Y-M-D h:m:s"
};

// One published datum of the unit: its label, where it lies in the record
// and how it converts. Labels are the snapshot keys, the dictionary keys and
// the texts of alarm reports, compared byte for byte.
struct Point {
  const char* label;
  std::uint16_t reg;          // holding register (0 for the time stamp)
  std::uint8_t bit;           // bit of the register, for bit conversions
  Conversion conversion;
  std::uint8_t recordOffset;  // byte of the register's word in the record
  const char* first;          // texts of TwoState and Choice
  const char* second;
};

namespace unit_points_detail {

constexpr Point Bit(const char* label, std::uint16_t reg, std::uint8_t bit, Conversion c,
                    const char* first = nullptr, const char* second = nullptr) {
  return {label, reg, bit, c, static_cast<std::uint8_t>(RecordOffsetOf(reg)), first, second};
}
constexpr Point Alarm(const char* label, std::uint16_t reg, std::uint8_t bit) {
  return Bit(label, reg, bit, Conversion::Alarm);
}
constexpr Point Word(const char* label, std::uint16_t reg, Conversion c,
                     const char* first = nullptr, const char* second = nullptr) {
  return Bit(label, reg, 0, c, first, second);
}

using C = Conversion;

}  // namespace unit_points_detail

// Every published point, in the order the snapshot assigns them. The first
// kAlarmPointCount are the unit's alarms, by register then bit, which is also
// the order the alarm rules report them in.
inline constexpr std::size_t kAlarmPointCount = 79;
inline constexpr std::array<Point, 171> kUnitPoints = [] {
  using namespace unit_points_detail;
  return std::array<Point, 171>{{
      Alarm("火灾告警", 2100, 0),
      Alarm("烟雾传感器告警", 2100, 1),
      Alarm("地板溢水告警", 2100, 2),
      Alarm("过滤网脏堵报警", 2100, 7),
      Alarm("回风高温报警", 2101, 0),
      Alarm("回风低温报警", 2101, 1),
      Alarm("回风高湿报警", 2101, 2),
      Alarm("回风低湿报警", 2101, 3),
      Alarm("回风温湿度无效", 2102, 0),
      Alarm("送风温度无效", 2102, 1),
      Alarm("室外环境温度传感器故障", 2102, 13),
      Alarm("电加热1高温告警", 2102, 14),
      Alarm("电加热2高温告警", 2102, 15),
      Alarm("压缩机防冻结保护告警", 2104, 0),
      Alarm("压缩机正在预热告警", 2104, 1),
      Alarm("EEV驱动告警", 2104, 2),
      Alarm("EEV驱动锁定告警", 2104, 3),
      Alarm("室内机驱动通信故障", 2104, 4),
      Alarm("压缩机排气高压告警", 2105, 0),
      Alarm("压缩机排气高压锁定告警", 2105, 1),
      Alarm("压缩机吸气低压告警", 2105, 2),
      Alarm("压缩机吸气低压锁定告警", 2105, 3),
      Alarm("压缩机高压开关告警", 2105, 4),
      Alarm("压缩机高压开关锁定告警", 2105, 5),
      Alarm("压缩机低压开关告警", 2105, 6),
      Alarm("压缩机低压开关锁定告警", 2105, 7),
      Alarm("压缩机排气高温告警", 2105, 8),
      Alarm("压缩机排气高温锁定告警", 2105, 9),
      Alarm("压缩机驱动模块过热告警", 2105, 15),
      Alarm("压缩机驱动告警", 2106, 0),
      Alarm("压缩机驱动锁定告警", 2106, 1),
      Alarm("压缩机电流过高告警", 2106, 4),
      Alarm("排气压力传感器故障", 2106, 6),
      Alarm("排气温度传感器故障", 2106, 7),
      Alarm("吸气压力传感器故障", 2106, 8),
      Alarm("吸气温度传感器故障", 2106, 9),
      Alarm("压缩机逆变温度传感器故障", 2106, 10),
      Alarm("压缩机过流锁定告警", 2106, 11),
      Alarm("系统低过热度告警", 2106, 14),
      Alarm("系统低过热度锁定告警", 2106, 15),
      Alarm("室内风机驱动告警", 2111, 0),
      Alarm("室内风机驱动锁定告警", 2112, 0),
      Alarm("室外风机驱动告警", 2114, 0),
      Alarm("室外风机驱动锁定告警", 2114, 4),
      Alarm("氟泵进口压力传感器故障", 2114, 7),
      Alarm("氟泵出口压力传感器故障", 2114, 8),
      Alarm("氟泵出口温度传感器故障", 2114, 9),
      Alarm("氟泵驱动告警", 2114, 10),
      Alarm("氟泵低扬程告警", 2114, 11),
      Alarm("氟泵高扬程告警", 2114, 12),
      Alarm("氟泵驱动锁定告警", 2114, 13),
      Alarm("氟泵低扬程锁定告警", 2114, 14),
      Alarm("氟泵高扬程锁定告警", 2114, 15),
      Alarm("电源欠压告警", 2115, 0),
      Alarm("电源过压告警", 2115, 1),
      Alarm("电源故障告警", 2115, 4),
      Alarm("电源丢失告警", 2115, 11),
      Alarm("电源缺错相告警", 2115, 13),
      Alarm("过滤网运行超时告警", 2116, 0),
      Alarm("电加热1运行超时告警", 2116, 1),
      Alarm("压缩机运行超时告警", 2116, 3),
      Alarm("加湿器运行超时告警", 2116, 4),
      Alarm("室外风机1运行超时告警", 2116, 5),
      Alarm("电加热2运行超时告警", 2116, 7),
      Alarm("氟泵运行超时告警", 2116, 10),
      Alarm("电极加湿器报警（预留）", 2118, 5),
      Alarm("空调关机告警", 2118, 6),
      Alarm("群组机组数目不匹配告警", 2118, 9),
      Alarm("群控组网失败告警", 2118, 10),
      Alarm("外机驱动不匹配", 2118, 12),
      Alarm("内机驱动不匹配", 2118, 14),
      Alarm("室内机时钟异常故障", 2119, 0),
      Alarm("室内机EEPROM故障", 2119, 1),
      Alarm("液管温度传感器故障", 2119, 4),
      Alarm("室外机通信中断或被盗告警", 2119, 5),
      Alarm("室外机驱动通信故障", 2119, 6),
      Alarm("电压采集芯片通信故障（预留）", 2119, 9),
      Alarm("扩展板通信故障", 2119, 11),
      Alarm("扩展板重启告警", 2119, 12),

      Bit("存在告警", 2130, 0, C::TwoState, "存在", "不存在"),
      Bit("系统开关状态", 2130, 6, C::TwoState, "开机", "关机"),
      Bit("远程停机", 2132, 7, C::TwoState, "是", "否"),
      Bit("群控待机", 2132, 9, C::TwoState, "是", "否"),
      Bit("手动控制中", 2132, 11, C::TwoState, "是", "否"),
      Bit("制冷模式", 2133, 0, C::Flag),
      Bit("制热模式", 2133, 1, C::Flag),
      Bit("送风模式", 2133, 2, C::Flag),
      Bit("加湿模式", 2133, 3, C::Flag),
      Bit("除湿模式", 2133, 4, C::Flag),
      Bit("除湿温度补偿", 2133, 6, C::Flag),
      Bit("压缩机子模式", 2133, 8, C::Flag),
      Bit("氟泵子模式", 2133, 9, C::Flag),
      Bit("混合子模式", 2133, 10, C::Flag),
      Bit("电加热1", 2139, 0, C::TwoState, "开启", "关闭"),
      Bit("电加热2", 2139, 1, C::TwoState, "开启", "关闭"),
      Bit("远程报警输出", 2139, 4, C::TwoState, "有", "无"),
      Bit("进水电磁阀", 2139, 6, C::TwoState, "开启", "关闭"),
      Word("实际控制方式", 2142, C::ChoiceLowByte, "回风控制", "送风控制"),
      Word("制冷输出%", 2145, C::HighByte),
      Word("制热输出%", 2145, C::LowByte),
      Word("除湿输出%", 2146, C::HighByte),
      Word("加湿输出%", 2146, C::LowByte),
      Word("内风机输出%", 2147, C::HighByte),
      Word("回风温度", 2152, C::TenthsSigned),
      Word("回风湿度", 2153, C::TenthsSigned),
      Word("送风温度", 2154, C::TenthsSigned),
      Word("送风湿度", 2155, C::TenthsSigned),
      Word("室外环境温度", 2156, C::TenthsSigned),
      Word("当前控制温度", 2173, C::TenthsSigned),
      Word("当前控制湿度", 2174, C::TenthsSigned),
      Word("室外风机控制", 2180, C::CountUnsigned),
      Word("室内风机反馈转速", 2182, C::CountUnsigned),
      Word("实时时钟-年", 2206, C::CountUnsigned),
      Word("实时时钟-月", 2207, C::CountUnsigned),
      Word("实时时钟-日", 2208, C::CountUnsigned),
      Word("实时时钟-时", 2209, C::CountUnsigned),
      Word("实时时钟-分", 2210, C::CountUnsigned),
      Word("实时时钟-秒", 2211, C::CountUnsigned),
      Word("温度需求", 2212, C::SignedHighByte),
      Word("湿度需求", 2212, C::SignedLowByte),
      Word("室内机电源电压", 2217, C::CountUnsigned),
      Word("室内风机电流", 2226, C::TenthsUnsigned),
      // Unlike the other module temperatures, the unit sends this one unsigned.
      Word("室内风机模块温度", 2227, C::TenthsUnsigned),
      Bit("压缩机油加热带", 2500, 0, C::TwoState, "开启", "关闭"),
      Bit("高压开关状态", 2500, 1, C::TwoState, "断开", "闭合"),
      Word("压缩机实际转速", 2502, C::CountUnsigned),
      Word("压缩机目标转速", 2503, C::CountUnsigned),
      Word("压缩机直流母线电压", 2504, C::CountUnsigned),
      Word("排气温度", 2505, C::TenthsSigned),
      Word("吸气温度", 2506, C::TenthsSigned),
      Word("排气压力", 2507, C::HundredthsSigned),
      Word("吸气压力", 2508, C::HundredthsSigned),
      Word("排气饱和温度", 2509, C::TenthsSigned),
      Word("排气过热度", 2510, C::TenthsSigned),
      Word("吸气饱和温度", 2511, C::TenthsSigned),
      Word("吸气过热度", 2512, C::TenthsSigned),
      Word("压缩机驱动模块温度", 2513, C::TenthsSigned),
      Word("压缩机电流", 2515, C::TenthsUnsigned),
      Word("电子膨胀阀开度", 2516, C::CountSigned),
      Word("过冷度", 2517, C::TenthsSigned),
      Word("液管温度", 2518, C::TenthsSigned),
      Word("氟泵控制", 2530, C::CountUnsigned),
      Word("氟泵反馈转速", 2531, C::CountUnsigned),
      Word("氟泵进口压力", 2532, C::HundredthsSigned),
      Word("氟泵出口压力", 2533, C::HundredthsSigned),
      Word("氟泵出口温度", 2534, C::TenthsSigned),
      Word("氟泵出口过冷度", 2535, C::TenthsSigned),
      Word("氟泵直流母线电压", 2537, C::CountUnsigned),
      Word("氟泵电流", 2538, C::TenthsUnsigned),
      Word("氟泵驱动模块温度", 2539, C::TenthsSigned),
      Word("室外风机1反馈转速", 2540, C::CountUnsigned),
      Word("室外风机直流母线电压", 2542, C::CountUnsigned),
      Word("室外风机1电流", 2543, C::TenthsUnsigned),
      Word("室外风机1模块温度", 2544, C::TenthsSigned),
      Word("室外风机2反馈转速", 2600, C::CountUnsigned),
      Word("室外风机2电流", 2603, C::TenthsUnsigned),
      Word("室外风机2模块温度", 2604, C::TenthsSigned),
      Word("总耗电量", 2974, C::Energy),
      Word("开关机设置", 3000, C::Choice, "关机", "开机"),
      Word("设定温度", 3001, C::TenthsSigned),
      Word("设定湿度", 3002, C::TenthsSigned),
      Word("控制方式", 3052, C::Choice, "回风控制", "送风控制"),
      Word("温度设定最小值", 3064, C::TenthsSigned),
      Word("温度设定最大值", 3065, C::TenthsSigned),
      Word("湿度设定最小值", 3066, C::TenthsSigned),
      Word("湿度设定最大值", 3067, C::TenthsSigned),
      Word("回风低温报警限值", 3184, C::TenthsSigned),
      Word("回风高温报警限值", 3185, C::TenthsSigned),
      Word("回风低湿报警限值", 3186, C::TenthsSigned),
      Word("回风高湿报警限值", 3187, C::TenthsSigned),
      Point{"更新时间", 0, 0, C::TimeStamp, offsetof(tavik_Data_t, timeStamp), nullptr, nullptr},
  }};
}();

namespace unit_points_checks {

constexpr bool AlarmsComeFirstAndInOrder() {
  for (std::size_t i = 0; i < kUnitPoints.size(); ++i) {
    const bool alarm = kUnitPoints[i].conversion == Conversion::Alarm;
    if (alarm != (i < kAlarmPointCount)) return false;
    if (alarm && i > 0) {
      const Point& a = kUnitPoints[i - 1];
      const Point& b = kUnitPoints[i];
      if (a.reg > b.reg || (a.reg == b.reg && a.bit >= b.bit)) return false;
      if (b.reg < 2100 || b.reg > 2119) return false;
    }
  }
  return true;
}
static_assert(AlarmsComeFirstAndInOrder(), "alarms come first, by register then bit");

constexpr bool EveryRegisterIsRead() {
  for (const Point& p : kUnitPoints) {
    if (p.conversion != Conversion::TimeStamp && p.recordOffset == 0) return false;
    if (p.conversion == Conversion::Energy && RecordOffsetOf(p.reg + 1) != p.recordOffset + 2u) {
      return false;
    }
  }
  return true;
}
static_assert(EveryRegisterIsRead(), "every point's register is in the poll plan");

}  // namespace unit_points_checks

// The label of kUnitPoints[index] as a std::string, made once per process so
// that per-pass lookups and reports need not build one.
const std::string& PointLabel(std::size_t index);
