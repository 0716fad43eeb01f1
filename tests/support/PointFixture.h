/*
 * Pairs record bytes with the JSON members they must turn into, as compile-time tables plus one
 * function that fills a record. An Image value links the two halves: WriteImage turns it into
 * bytes from kImageWords, the fillers and the stamps, and the same value indexes Point::expected
 * for the result. The two tables are written out separately, so a changed word in kImageWords
 * needs new expected members in each kPoints row that reads it. No mutable state is kept here; the
 * caller owns the record and may write one image over another.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <json/value.h>

// The unit's points as its register list describes them: the record byte
// offset of each register, the bit or byte a point takes, how it is
// converted, and the member the snapshot must hold for four register images.
// It is written from the unit's documentation, not from the plug-in's own
// point table, so that a mistake in that table cannot hide here as well.
namespace point_fixture {

// The register images, each applied to the record bytes 4 to 220 (every
// register word and the time stamp).
enum Image : std::size_t {
  // The enumerators count up from 0 because they index Point::expected, whose members stand in
  // this order. With zero words a scaled point reads 0.0 and the stamp reads "0-0-0 0:0:0",
  // without zero padding.
  kAllZero,     // every byte 0
  // Separates signed from unsigned readings: 0xFFFF is -1 as s16, so tenths give -0.1, but 65535
  // as u16, so tenths give 6553.5. A choice register matches neither of its codes and must read
  // "无效值".
  kAllOnes,     // every byte 0xFF: each bit set, every word 0xFFFF
  // Gives the two halves of a word different results, which the uniform images cannot do: with
  // reg2145 at 0x6432 the high byte must give 100 and the low byte 50, so swapped bytes show up.
  kMixed,       // kImageWords' mixed column over kMixedFiller, kMixedStamp
  // For a signed word the flip turns x into -x - 1, so -100 becomes 99 and -10.0 becomes 9.9. The
  // stamp is not flipped: it is a second valid date, 2024-2-29 8:5:7, whose one-digit fields show
  // that the time text is not padded.
  kComplement,  // kImageWords' complement column over kComplementFiller, kComplementStamp
  kImageCount
};

// A snapshot member: its JSON type and its value (number or text).
struct Member {
  // The type is part of the expectation: a flag of 0 is intValue and a temperature of 0.0 is
  // realValue, although both have number 0.
  Json::ValueType type;
  double number;
  // Null for numbers, so read it only when type is stringValue. It points at the caller's
  // characters, which have to outlive the Member; the string literals in kPoints do.
  const char* text;
};
constexpr Member Text(const char* text) { return {Json::stringValue, 0, text}; }
// Used for flags, output bytes and signed bytes. Byte 0x80 is -128 for the signed low byte of
// reg2212, but 128 for the high byte of reg2147.
constexpr Member Int(int value) { return {Json::intValue, static_cast<double>(value), nullptr}; }
// Only "总耗电量" uses this type; the u16 counts are expected as Real, as in Real(65535.0).
constexpr Member UInt(unsigned value) {
  return {Json::uintValue, static_cast<double>(value), nullptr};
}
// Takes the number as it looks after passing through single precision: 9.9 has no exact binary
// form, and its float widened to double is 9.899999618530273, the literal the table carries.
// Real(9.9) would fail an exact comparison with it.
constexpr Member Real(double value) { return {Json::realValue, value, nullptr}; }

// One point. `bit` is -1 for a point made of a byte or a word. "总耗电量"
// names its low word (reg2974 at byte 186; reg2975 follows at 188);
// "更新时间" names no register, only the time stamp at byte 214.
struct Point {
  const char* label;
  // Ties the row to the kImageWords row of the same register. Several points can share one:
  // reg2105 feeds eleven alarms.
  unsigned reg;
  // Offset of the register's low byte; the high byte follows. It cannot be worked out from reg,
  // because the spacing is uneven: reg2133 is at 50 and reg2139 at 52, yet reg2142 is at 70. A
  // point made of one byte still gives the word's offset, so the high-byte point of reg2145 has
  // 72, not 73.
  std::size_t offset;
  // Counted from the word's least significant bit, so bits 8 to 15 lie in the byte at offset + 1.
  // Bit 13 of reg2102 is bit 5 of byte 9: clear in 0x8001 and set in 0x7FFE, hence "正常" and then
  // "告警".
  int bit;
  // A description for the reader: WriteImage takes no account of it, and the expected members
  // already hold the converted result. "tenths, s16" means the word read as signed and divided by
  // 10.
  const char* conversion;
  // Indexed by Image. If an image is added, each row needs another member: a row left short still
  // compiles, with the rest filled by a Member of type nullValue, number 0 and null text.
  Member expected[kImageCount];
};

// The 79 alarms first, by register and then by bit, then the 92 other
// points, in the order the snapshot assigns them.
constexpr std::size_t kAlarmCount = 79;
// Worked rows for the mixed image: reg2100 holds 0x0085, bits 0, 2 and 7, so those three alarms
// read "告警" and bit 1 reads "正常". reg2152 holds 0xFF9C, which is -100 as s16 and -10.0 in tenths.
// reg2507 holds 0x04D2, or 1234, which is 12.34 in hundredths. "总耗电量" joins 0x8001 and 0x5678 into
// 0x80015678, or 2147571320, and the division by 100 drops the remainder to leave 21475713. For a
// bit point the first two members are the results for 0 and for 1.
constexpr Point kPoints[] = {
    {"火灾告警", 2100, 4, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"烟雾传感器告警", 2100, 4, 1, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"地板溢水告警", 2100, 4, 2, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"过滤网脏堵报警", 2100, 4, 7, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"回风高温报警", 2101, 6, 0, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"回风低温报警", 2101, 6, 1, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"回风高湿报警", 2101, 6, 2, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"回风低湿报警", 2101, 6, 3, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"回风温湿度无效", 2102, 8, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"送风温度无效", 2102, 8, 1, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"室外环境温度传感器故障", 2102, 8, 13, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电加热1高温告警", 2102, 8, 14, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电加热2高温告警", 2102, 8, 15, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机防冻结保护告警", 2104, 12, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机正在预热告警", 2104, 12, 1, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"EEV驱动告警", 2104, 12, 2, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"EEV驱动锁定告警", 2104, 12, 3, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"室内机驱动通信故障", 2104, 12, 4, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机排气高压告警", 2105, 14, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机排气高压锁定告警", 2105, 14, 1, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机吸气低压告警", 2105, 14, 2, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机吸气低压锁定告警", 2105, 14, 3, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机高压开关告警", 2105, 14, 4, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机高压开关锁定告警", 2105, 14, 5, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机低压开关告警", 2105, 14, 6, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机低压开关锁定告警", 2105, 14, 7, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机排气高温告警", 2105, 14, 8, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机排气高温锁定告警", 2105, 14, 9, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机驱动模块过热告警", 2105, 14, 15, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机驱动告警", 2106, 16, 0, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机驱动锁定告警", 2106, 16, 1, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机电流过高告警", 2106, 16, 4, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"排气压力传感器故障", 2106, 16, 6, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"排气温度传感器故障", 2106, 16, 7, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"吸气压力传感器故障", 2106, 16, 8, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"吸气温度传感器故障", 2106, 16, 9, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机逆变温度传感器故障", 2106, 16, 10, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"压缩机过流锁定告警", 2106, 16, 11, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"系统低过热度告警", 2106, 16, 14, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"系统低过热度锁定告警", 2106, 16, 15, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室内风机驱动告警", 2111, 26, 0, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"室内风机驱动锁定告警", 2112, 28, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室外风机驱动告警", 2114, 32, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室外风机驱动锁定告警", 2114, 32, 4, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"氟泵进口压力传感器故障", 2114, 32, 7, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"氟泵出口压力传感器故障", 2114, 32, 8, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"氟泵出口温度传感器故障", 2114, 32, 9, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"氟泵驱动告警", 2114, 32, 10, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"氟泵低扬程告警", 2114, 32, 11, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"氟泵高扬程告警", 2114, 32, 12, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"氟泵驱动锁定告警", 2114, 32, 13, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"氟泵低扬程锁定告警", 2114, 32, 14, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"氟泵高扬程锁定告警", 2114, 32, 15, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"电源欠压告警", 2115, 34, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"电源过压告警", 2115, 34, 1, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电源故障告警", 2115, 34, 4, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电源丢失告警", 2115, 34, 11, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"电源缺错相告警", 2115, 34, 13, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"过滤网运行超时告警", 2116, 36, 0, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电加热1运行超时告警", 2116, 36, 1, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"压缩机运行超时告警", 2116, 36, 3, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"加湿器运行超时告警", 2116, 36, 4, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室外风机1运行超时告警", 2116, 36, 5, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电加热2运行超时告警", 2116, 36, 7, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"氟泵运行超时告警", 2116, 36, 10, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"电极加湿器报警（预留）", 2118, 40, 5, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"空调关机告警", 2118, 40, 6, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"群组机组数目不匹配告警", 2118, 40, 9, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"群控组网失败告警", 2118, 40, 10, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"外机驱动不匹配", 2118, 40, 12, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"内机驱动不匹配", 2118, 40, 14, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室内机时钟异常故障", 2119, 42, 0, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室内机EEPROM故障", 2119, 42, 1, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"液管温度传感器故障", 2119, 42, 4, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室外机通信中断或被盗告警", 2119, 42, 5, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"室外机驱动通信故障", 2119, 42, 6, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"电压采集芯片通信故障（预留）", 2119, 42, 9, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"扩展板通信故障", 2119, 42, 11, "alarm", {Text("正常"), Text("告警"), Text("告警"), Text("正常")}},
    {"扩展板重启告警", 2119, 42, 12, "alarm", {Text("正常"), Text("告警"), Text("正常"), Text("告警")}},
    {"存在告警", 2130, 44, 0, "two-state", {Text("不存在"), Text("存在"), Text("不存在"), Text("存在")}},
    {"系统开关状态", 2130, 44, 6, "two-state", {Text("关机"), Text("开机"), Text("开机"), Text("关机")}},
    {"远程停机", 2132, 48, 7, "two-state", {Text("否"), Text("是"), Text("是"), Text("否")}},
    {"群控待机", 2132, 48, 9, "two-state", {Text("否"), Text("是"), Text("否"), Text("是")}},
    {"手动控制中", 2132, 48, 11, "two-state", {Text("否"), Text("是"), Text("是"), Text("否")}},
    {"制冷模式", 2133, 50, 0, "flag", {Int(0), Int(1), Int(1), Int(0)}},
    {"制热模式", 2133, 50, 1, "flag", {Int(0), Int(1), Int(0), Int(1)}},
    {"送风模式", 2133, 50, 2, "flag", {Int(0), Int(1), Int(1), Int(0)}},
    {"加湿模式", 2133, 50, 3, "flag", {Int(0), Int(1), Int(0), Int(1)}},
    {"除湿模式", 2133, 50, 4, "flag", {Int(0), Int(1), Int(1), Int(0)}},
    {"除湿温度补偿", 2133, 50, 6, "flag", {Int(0), Int(1), Int(1), Int(0)}},
    {"压缩机子模式", 2133, 50, 8, "flag", {Int(0), Int(1), Int(0), Int(1)}},
    {"氟泵子模式", 2133, 50, 9, "flag", {Int(0), Int(1), Int(1), Int(0)}},
    {"混合子模式", 2133, 50, 10, "flag", {Int(0), Int(1), Int(0), Int(1)}},
    {"电加热1", 2139, 52, 0, "two-state", {Text("关闭"), Text("开启"), Text("开启"), Text("关闭")}},
    {"电加热2", 2139, 52, 1, "two-state", {Text("关闭"), Text("开启"), Text("关闭"), Text("开启")}},
    {"远程报警输出", 2139, 52, 4, "two-state", {Text("无"), Text("有"), Text("有"), Text("无")}},
    {"进水电磁阀", 2139, 52, 6, "two-state", {Text("关闭"), Text("开启"), Text("开启"), Text("关闭")}},
    {"实际控制方式", 2142, 70, -1, "choice, low byte",
     {Text("回风控制"), Text("无效值"), Text("送风控制"), Text("无效值")}},
    {"制冷输出%", 2145, 72, -1, "high byte", {Int(0), Int(255), Int(100), Int(155)}},
    {"制热输出%", 2145, 72, -1, "low byte", {Int(0), Int(255), Int(50), Int(205)}},
    {"除湿输出%", 2146, 74, -1, "high byte", {Int(0), Int(255), Int(255), Int(0)}},
    {"加湿输出%", 2146, 74, -1, "low byte", {Int(0), Int(255), Int(0), Int(255)}},
    {"内风机输出%", 2147, 76, -1, "high byte", {Int(0), Int(255), Int(128), Int(127)}},
    {"回风温度", 2152, 78, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-10.0), Real(9.899999618530273)}},
    {"回风湿度", 2153, 80, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-3276.699951171875), Real(3276.60009765625)}},
    {"送风温度", 2154, 82, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(25.299999237060547), Real(-25.399999618530273)}},
    {"送风湿度", 2155, 84, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(3276.699951171875), Real(-3276.800048828125)}},
    {"室外环境温度", 2156, 86, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-3276.800048828125), Real(3276.699951171875)}},
    {"当前控制温度", 2173, 88, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-1.0), Real(0.8999999761581421)}},
    {"当前控制湿度", 2174, 90, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(45.5), Real(-45.599998474121094)}},
    {"室外风机控制", 2180, 92, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(32769.0), Real(32766.0)}},
    {"室内风机反馈转速", 2182, 96, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(65280.0), Real(255.0)}},
    {"实时时钟-年", 2206, 98, -1, "count, u16", {Real(0.0), Real(65535.0), Real(2023.0), Real(63512.0)}},
    {"实时时钟-月", 2207, 100, -1, "count, u16", {Real(0.0), Real(65535.0), Real(12.0), Real(65523.0)}},
    {"实时时钟-日", 2208, 102, -1, "count, u16", {Real(0.0), Real(65535.0), Real(31.0), Real(65504.0)}},
    {"实时时钟-时", 2209, 104, -1, "count, u16", {Real(0.0), Real(65535.0), Real(23.0), Real(65512.0)}},
    {"实时时钟-分", 2210, 106, -1, "count, u16", {Real(0.0), Real(65535.0), Real(59.0), Real(65476.0)}},
    {"实时时钟-秒", 2211, 108, -1, "count, u16", {Real(0.0), Real(65535.0), Real(58.0), Real(65477.0)}},
    {"温度需求", 2212, 110, -1, "signed high byte", {Int(0), Int(-1), Int(127), Int(-128)}},
    {"湿度需求", 2212, 110, -1, "signed low byte", {Int(0), Int(-1), Int(-128), Int(127)}},
    {"室内机电源电压", 2217, 112, -1, "count, u16", {Real(0.0), Real(65535.0), Real(65534.0), Real(1.0)}},
    {"室内风机电流", 2226, 114, -1, "tenths, u16",
     {Real(0.0), Real(6553.5), Real(6552.60009765625), Real(0.8999999761581421)}},
    {"室内风机模块温度", 2227, 116, -1, "tenths, u16",
     {Real(0.0), Real(6553.5), Real(3276.89990234375), Real(3276.60009765625)}},
    {"压缩机油加热带", 2500, 118, 0, "two-state", {Text("关闭"), Text("开启"), Text("关闭"), Text("开启")}},
    {"高压开关状态", 2500, 118, 1, "two-state", {Text("闭合"), Text("断开"), Text("断开"), Text("闭合")}},
    {"压缩机实际转速", 2502, 122, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(255.0), Real(65280.0)}},
    {"压缩机目标转速", 2503, 124, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(256.0), Real(65279.0)}},
    {"压缩机直流母线电压", 2504, 126, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(36864.0), Real(28671.0)}},
    {"排气温度", 2505, 128, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-3276.60009765625), Real(3276.5)}},
    {"吸气温度", 2506, 130, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-20.0), Real(19.899999618530273)}},
    {"排气压力", 2507, 132, -1, "hundredths, s16",
     {Real(0.0), Real(-0.009999999776482582), Real(12.34000015258789), Real(-12.350000381469727)}},
    {"吸气压力", 2508, 134, -1, "hundredths, s16",
     {Real(0.0), Real(-0.009999999776482582), Real(-1.2300000190734863), Real(1.2200000286102295)}},
    {"排气饱和温度", 2509, 136, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-0.10000000149011612), Real(0.0)}},
    {"排气过热度", 2510, 138, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612),
      Real(0.10000000149011612), Real(-0.20000000298023224)}},
    {"吸气饱和温度", 2511, 140, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(25.5), Real(-25.600000381469727)}},
    {"吸气过热度", 2512, 142, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-25.600000381469727), Real(25.5)}},
    {"压缩机驱动模块温度", 2513, 144, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-1.100000023841858), Real(1.0)}},
    {"压缩机电流", 2515, 146, -1, "tenths, u16",
     {Real(0.0), Real(6553.5), Real(3276.800048828125), Real(3276.699951171875)}},
    {"电子膨胀阀开度", 2516, 148, -1, "count, s16", {Real(0.0), Real(-1.0), Real(-2.0), Real(1.0)}},
    {"过冷度", 2517, 150, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(25.799999237060547), Real(-25.899999618530273)}},
    {"液管温度", 2518, 152, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-25.799999237060547), Real(25.700000762939453)}},
    {"氟泵控制", 2530, 154, -1, "count, u16", {Real(0.0), Real(65535.0), Real(65533.0), Real(2.0)}},
    {"氟泵反馈转速", 2531, 156, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(4660.0), Real(60875.0)}},
    {"氟泵进口压力", 2532, 158, -1, "hundredths, s16",
     {Real(0.0), Real(-0.009999999776482582), Real(-327.6700134277344), Real(327.6600036621094)}},
    {"氟泵出口压力", 2533, 160, -1, "hundredths, s16",
     {Real(0.0), Real(-0.009999999776482582), Real(327.6700134277344), Real(-327.67999267578125)}},
    {"氟泵出口温度", 2534, 162, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-2.0), Real(1.899999976158142)}},
    {"氟泵出口过冷度", 2535, 164, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(10.0), Real(-10.100000381469727)}},
    {"氟泵直流母线电压", 2537, 166, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(65516.0), Real(19.0)}},
    {"氟泵电流", 2538, 168, -1, "tenths, u16",
     {Real(0.0), Real(6553.5), Real(6543.60009765625), Real(9.899999618530273)}},
    {"氟泵驱动模块温度", 2539, 170, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-3.0), Real(2.9000000953674316)}},
    {"室外风机1反馈转速", 2540, 172, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(65531.0), Real(4.0)}},
    {"室外风机直流母线电压", 2542, 174, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(544.0), Real(64991.0)}},
    {"室外风机1电流", 2543, 176, -1, "tenths, u16",
     {Real(0.0), Real(6553.5), Real(6548.60009765625), Real(4.900000095367432)}},
    {"室外风机1模块温度", 2544, 178, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-4.0), Real(3.9000000953674316)}},
    {"室外风机2反馈转速", 2600, 180, -1, "count, u16",
     {Real(0.0), Real(65535.0), Real(32771.0), Real(32764.0)}},
    {"室外风机2电流", 2603, 182, -1, "tenths, u16",
     {Real(0.0), Real(6553.5), Real(3277.199951171875), Real(3276.300048828125)}},
    {"室外风机2模块温度", 2604, 184, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-6.0), Real(5.900000095367432)}},
    {"总耗电量", 2974, 186, -1, "u32 pair / 100",
     {UInt(0u), UInt(42949672u), UInt(21475713u), UInt(21473959u)}},
    {"开关机设置", 3000, 190, -1, "choice", {Text("关机"), Text("无效值"), Text("开机"), Text("无效值")}},
    {"设定温度", 3001, 192, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-25.0), Real(24.899999618530273)}},
    {"设定湿度", 3002, 194, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(45.0), Real(-45.099998474121094)}},
    {"控制方式", 3052, 196, -1, "choice", {Text("回风控制"), Text("无效值"), Text("无效值"), Text("送风控制")}},
    {"温度设定最小值", 3064, 198, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-15.0), Real(14.899999618530273)}},
    {"温度设定最大值", 3065, 200, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(35.0), Real(-35.099998474121094)}},
    {"湿度设定最小值", 3066, 202, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-3276.300048828125), Real(3276.199951171875)}},
    {"湿度设定最大值", 3067, 204, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(80.0), Real(-80.0999984741211)}},
    {"回风低温报警限值", 3184, 206, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(-6.099999904632568), Real(6.0)}},
    {"回风高温报警限值", 3185, 208, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(31.0), Real(-31.100000381469727)}},
    {"回风低湿报警限值", 3186, 210, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(28.100000381469727), Real(-28.200000762939453)}},
    {"回风高湿报警限值", 3187, 212, -1, "tenths, s16",
     {Real(0.0), Real(-0.10000000149011612), Real(3276.60009765625), Real(-3276.699951171875)}},
    {"更新时间", 0, 214, -1, "time text",
     {Text("0-0-0 0:0:0"), Text("65535-255-255 255:255:255"),
      Text("2023-12-31 23:59:59"), Text("2024-2-29 8:5:7")}},
};
// Stops the build when a row is lost or added by accident; 171 is 79 + 92. It checks the total
// alone, so kAlarmCount has to be changed by hand when an alarm is added or a row moves across the
// boundary.
static_assert(sizeof kPoints / sizeof kPoints[0] == 171);

// The words of the mixed and complement images at their record offsets. The
// mixed words make signed and unsigned readings differ and differ from one
// register to the next; the complement flips every bit of them, so each
// alarm changes state between the two, except that reg3000 and reg3052 hold
// values that show the whole register is compared, not its low byte.
struct ImageWord {
  // One row per word, not per point: the bits of reg2100 share one row, while the 32-bit total
  // needs two, reg2974 and reg2975. WriteImage does not read this field; it places words by offset
  // alone.
  unsigned reg;
  // Has to equal the offset of the points that read the register, or they would be checked against
  // bytes meant for something else. The highest is 212, so both bytes of each word lie before the
  // time stamp.
  std::size_t offset;
  std::uint16_t mixed;
  // Equals 65535 - mixed, apart from reg3000 and reg3052, which gives a quick check on unsigned
  // expectations: 2023 becomes 63512.
  std::uint16_t complement;
};
constexpr ImageWord kImageWords[] = {
    {2100, 4, 0x0085, 0xFF7A},
    {2101, 6, 0xFFFA, 0x0005},
    {2102, 8, 0x8001, 0x7FFE},
    {2104, 12, 0x0015, 0xFFEA},
    {2105, 14, 0x5555, 0xAAAA},
    {2106, 16, 0xAAAA, 0x5555},
    {2111, 26, 0xFF00, 0x00FF},
    {2112, 28, 0x00FF, 0xFF00},
    {2114, 32, 0x9191, 0x6E6E},
    {2115, 34, 0x2801, 0xD7FE},
    {2116, 36, 0x0492, 0xFB6D},
    {2118, 40, 0x5240, 0xADBF},
    {2119, 42, 0x0A31, 0xF5CE},
    {2130, 44, 0x0040, 0xFFBF},
    {2132, 48, 0x0880, 0xF77F},
    {2133, 50, 0x0255, 0xFDAA},
    {2139, 52, 0x0051, 0xFFAE},
    {2142, 70, 0x0201, 0xFDFE},
    {2145, 72, 0x6432, 0x9BCD},
    {2146, 74, 0xFF00, 0x00FF},
    {2147, 76, 0x80FF, 0x7F00},
    {2152, 78, 0xFF9C, 0x0063},
    {2153, 80, 0x8001, 0x7FFE},
    {2154, 82, 0x00FD, 0xFF02},
    {2155, 84, 0x7FFF, 0x8000},
    {2156, 86, 0x8000, 0x7FFF},
    {2173, 88, 0xFFF6, 0x0009},
    {2174, 90, 0x01C7, 0xFE38},
    {2180, 92, 0x8001, 0x7FFE},
    {2182, 96, 0xFF00, 0x00FF},
    {2206, 98, 0x07E7, 0xF818},
    {2207, 100, 0x000C, 0xFFF3},
    {2208, 102, 0x001F, 0xFFE0},
    {2209, 104, 0x0017, 0xFFE8},
    {2210, 106, 0x003B, 0xFFC4},
    {2211, 108, 0x003A, 0xFFC5},
    {2212, 110, 0x7F80, 0x807F},
    {2217, 112, 0xFFFE, 0x0001},
    {2226, 114, 0xFFF6, 0x0009},
    {2227, 116, 0x8001, 0x7FFE},
    {2500, 118, 0x0002, 0xFFFD},
    {2502, 122, 0x00FF, 0xFF00},
    {2503, 124, 0x0100, 0xFEFF},
    {2504, 126, 0x9000, 0x6FFF},
    {2505, 128, 0x8002, 0x7FFD},
    {2506, 130, 0xFF38, 0x00C7},
    {2507, 132, 0x04D2, 0xFB2D},
    {2508, 134, 0xFF85, 0x007A},
    {2509, 136, 0xFFFF, 0x0000},
    {2510, 138, 0x0001, 0xFFFE},
    {2511, 140, 0x00FF, 0xFF00},
    {2512, 142, 0xFF00, 0x00FF},
    {2513, 144, 0xFFF5, 0x000A},
    {2515, 146, 0x8000, 0x7FFF},
    {2516, 148, 0xFFFE, 0x0001},
    {2517, 150, 0x0102, 0xFEFD},
    {2518, 152, 0xFEFE, 0x0101},
    {2530, 154, 0xFFFD, 0x0002},
    {2531, 156, 0x1234, 0xEDCB},
    {2532, 158, 0x8001, 0x7FFE},
    {2533, 160, 0x7FFF, 0x8000},
    {2534, 162, 0xFFEC, 0x0013},
    {2535, 164, 0x0064, 0xFF9B},
    {2537, 166, 0xFFEC, 0x0013},
    {2538, 168, 0xFF9C, 0x0063},
    {2539, 170, 0xFFE2, 0x001D},
    {2540, 172, 0xFFFB, 0x0004},
    {2542, 174, 0x0220, 0xFDDF},
    {2543, 176, 0xFFCE, 0x0031},
    {2544, 178, 0xFFD8, 0x0027},
    {2600, 180, 0x8003, 0x7FFC},
    {2603, 182, 0x8004, 0x7FFB},
    {2604, 184, 0xFFC4, 0x003B},
    {2974, 186, 0x5678, 0xA987},
    {2975, 188, 0x8001, 0x7FFE},
    {3000, 190, 0x0001, 0x0100},
    {3001, 192, 0xFF06, 0x00F9},
    {3002, 194, 0x01C2, 0xFE3D},
    {3052, 196, 0xFF00, 0x0001},
    {3064, 198, 0xFF6A, 0x0095},
    {3065, 200, 0x015E, 0xFEA1},
    {3066, 202, 0x8005, 0x7FFA},
    {3067, 204, 0x0320, 0xFCDF},
    {3184, 206, 0xFFC3, 0x003C},
    {3185, 208, 0x0136, 0xFEC9},
    {3186, 210, 0x0119, 0xFEE6},
    {3187, 212, 0x7FFE, 0x8001},
};

// Bytes 4 to 213 outside kImageWords (unlabelled words, bits without a
// label and the first copies of reg2142 and reg2145..reg2147) hold these.
constexpr std::uint8_t kMixedFiller = 0xA5;
// The bit complement of kMixedFiller. An output byte taken from a filled word reads 165 or 90,
// where reg2145 expects 100 and 50, then 155 and 205, so reading a first copy instead of the
// labelled word is noticed.
constexpr std::uint8_t kComplementFiller = 0x5A;
// Year (little-endian), month, day, hour, minute, second.
constexpr std::uint8_t kMixedStamp[7] = {0xE7, 0x07, 12, 31, 23, 59, 59};
// 0x07E8 is 2024, and the other five fields are plain binary, so day 29 is stored as 29. Flipping
// the bits of kMixedStamp would give no valid date: month 12 would become 243.
constexpr std::uint8_t kComplementStamp[7] = {0xE8, 0x07, 2, 29, 8, 5, 7};

// Writes `image` into bytes 4 to 220 of a 221-byte device record, by the
// offsets above; bytes 0 to 3 (the data id) are left as they are.
inline void WriteImage(std::uint8_t* record, Image image) {
  // The words take 214 - 4 = 210 bytes and the stamp 221 - 214 = 7. The caller has to pass at
  // least 221 writable bytes, since no length comes with the pointer.
  constexpr std::size_t kFirstWord = 4, kStamp = 214, kEnd = 221;
  // Both uniform images are finished by a single fill, which runs through the stamp as well; that
  // is why the all-ones time text is "65535-255-255 255:255:255".
  if (image == kAllZero || image == kAllOnes) {
    std::memset(record + kFirstWord, image == kAllOnes ? 0xFF : 0, kEnd - kFirstWord);
    return;
  }
  // From here on, whatever is not kMixed takes the complement column, kImageCount included, so
  // pass one of the four images. A fifth image would need its own case.
  const bool mixed = image == kMixed;
  // The filler goes in first, over the whole word range, and the loop then overwrites the listed
  // words; the other order would wipe them out. It also replaces what an earlier image left in the
  // unlisted bytes.
  std::memset(record + kFirstWord, mixed ? kMixedFiller : kComplementFiller, kStamp - kFirstWord);
  for (const ImageWord& word : kImageWords) {
    const std::uint16_t value = mixed ? word.mixed : word.complement;
    // Splitting by mask and shift puts the low byte first whatever the byte order of the machine
    // running the test: 0x6432 at offset 72 gives 0x32 in byte 72 and 0x64 in byte 73.
    record[word.offset] = static_cast<std::uint8_t>(value & 0xFF);
    record[word.offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // The stamp starts right after the last word, reg3187 at bytes 212 and 213, and its 7 bytes end
  // at 220, the last byte of the record.
  std::memcpy(record + kStamp, mixed ? kMixedStamp : kComplementStamp, 7);
}

}  // namespace point_fixture
