/*
 * Checks how GenJsonData turns the raw register record into the published JSON. Build stamps the
 * record, sets lastDataTime_ and runs the conversion, and the tests compare jsonData_ with exact
 * types and values. The data time steers the work: a snapshot already made for that time is not
 * rebuilt, so a test that needs a second build moves jsonTime_ away or advances lastDataTime_. The
 * later tests cover the time text, the key order of the written JSON and what survives a rebuild.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <json/writer.h>

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "support/TestDevice.h"

namespace {

// A device whose record the test sets directly, then builds the snapshot of
// one new pass.
class Snapshot : public ::testing::Test {
 protected:
  // The data time is the same on each call, so a second Build on one device converts nothing
  // unless the test has first moved jsonTime_. The reference is to the device's own jsonData_, so
  // a later build changes what it shows.
  Json::Value& Build() {
    // The year comes low byte first: 0xE8, 0x07 is 0x07E8, which is 2024.
    const std::uint8_t stamp[7] = {0xE8, 0x07, 3, 5, 9, 7, 2};  // as RoundDone writes it
    std::memcpy(device.record_.timeStamp, stamp, sizeof stamp);
    device.lastDataTime_ = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5),
                                                    boost::posix_time::time_duration(9, 7, 2));
    device.GenJsonData();
    return device.jsonData_;
  }
  void SetWord(std::uint16_t tavik_Data_t::*field, std::uint16_t value) {
    device.record_.*field = value;
  }
  TestTavik device;
};

}  // namespace

TEST_F(Snapshot, ConvertsEachKindOnItsEdgeValues) {
  struct Case {
    std::uint16_t tavik_Data_t::*field;
    std::uint16_t raw;
    const char* label;
    // The literal's type counts: -1 makes an int and -1.0 a real, and the test compares type as
    // well as value.
    Json::Value expected;
  };
  // Reals are floats widened to double, so 253 gives 25.299999237060547, the float nearest 25.3.
  // Signedness belongs to the point: 0xFFF6 is -10 in reg2513 and gives -1.0, but 65526 in reg2227
  // and gives about 6552.6. Packed registers are split by byte: 0x6432 gives 100 from the high
  // byte and 50 from the low. reg2142 picks its text by the low byte alone, while 0x0100 in
  // reg3000 is invalid because the high byte counts there.
  const Case cases[] = {
      {&tavik_Data_t::reg2152, 253, "回风温度", 25.299999237060547},
      {&tavik_Data_t::reg2152, 255, "回风温度", 25.5},
      {&tavik_Data_t::reg2152, 1, "回风温度", 0.10000000149011612},
      {&tavik_Data_t::reg2152, 0xFF9C, "回风温度", -10.0},
      {&tavik_Data_t::reg2507, 1234, "排气压力", 12.34000015258789},
      {&tavik_Data_t::reg2516, 0xFFFF, "电子膨胀阀开度", -1.0},
      {&tavik_Data_t::reg2540, 0xFFFF, "室外风机1反馈转速", 65535.0},
      {&tavik_Data_t::reg2227, 0xFFF6, "室内风机模块温度", 6552.60009765625},
      {&tavik_Data_t::reg2513, 0xFFF6, "压缩机驱动模块温度", -1.0},
      {&tavik_Data_t::reg2544, 0xFFF6, "室外风机1模块温度", -1.0},
      {&tavik_Data_t::reg2604, 0xFFF6, "室外风机2模块温度", -1.0},
      {&tavik_Data_t::reg2539, 0xFFF6, "氟泵驱动模块温度", -1.0},
      {&tavik_Data_t::reg2226, 0xFFF6, "室内风机电流", 6552.60009765625},
      {&tavik_Data_t::reg2212, 0xFF80, "温度需求", -1},
      {&tavik_Data_t::reg2212, 0xFF80, "湿度需求", -128},
      {&tavik_Data_t::reg2212, 0xFF05, "湿度需求", 5},
      {&tavik_Data_t::reg2145, 0x6432, "制冷输出%", 100},
      {&tavik_Data_t::reg2145, 0x6432, "制热输出%", 50},
      {&tavik_Data_t::reg2147, 0xFF01, "内风机输出%", 255},
      {&tavik_Data_t::reg2142, 0x0101, "实际控制方式", "送风控制"},
      {&tavik_Data_t::reg2142, 0x0100, "实际控制方式", "回风控制"},
      {&tavik_Data_t::reg2142, 0x0002, "实际控制方式", "无效值"},
      {&tavik_Data_t::reg3000, 2, "开关机设置", "无效值"},
      {&tavik_Data_t::reg3000, 0x0100, "开关机设置", "无效值"},
      {&tavik_Data_t::reg3000, 1, "开关机设置", "开机"},
      {&tavik_Data_t::reg3052, 0, "控制方式", "回风控制"},
      {&tavik_Data_t::reg2130, 0x0001, "存在告警", "存在"},
      {&tavik_Data_t::reg2130, 0x0040, "系统开关状态", "开机"},
      {&tavik_Data_t::reg2130, 0x0000, "系统开关状态", "关机"},
      {&tavik_Data_t::reg2500, 0x0002, "高压开关状态", "断开"},
      {&tavik_Data_t::reg2139, 0x0010, "远程报警输出", "有"},
      {&tavik_Data_t::reg2133, 0x0400, "混合子模式", 1},
      {&tavik_Data_t::reg2133, 0x0400, "制冷模式", 0},
      {&tavik_Data_t::reg2102, 0x8000, "电加热2高温告警", "告警"},
      {&tavik_Data_t::reg2102, 0x8000, "电加热1高温告警", "正常"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the register set by the previous case, so that each result comes from one raw value.
    device.record_ = tavik_Data_t{};
    SetWord(c.field, c.raw);
    // Without this the data time would match the last build, and each later case would read the
    // first case's snapshot.
    device.jsonTime_ = boost::posix_time::ptime(boost::gregorian::date(2000, 1, 1));
    // A label the snapshot lacks would be inserted here as null and then fail the type check.
    const Json::Value& member = Build()[c.label];
    EXPECT_EQ(member.type(), c.expected.type());
    EXPECT_EQ(member, c.expected);
  }
}

TEST_F(Snapshot, HoldsEveryMemberWithTheAlarmsTwice) {
  // Bit 15 here and bits 0 and 7 of reg2100 raise three alarms; the two expected to be false show
  // that neighbouring bits do not leak.
  device.record_.reg2102 = 0x8000;
  device.record_.reg2100 = 0x0081;
  const Json::Value& snapshot = Build();
  EXPECT_EQ(snapshot.size(), 172u);
  const Json::Value& alerts = snapshot["AlertArray"];
  ASSERT_TRUE(alerts.isObject());
  EXPECT_EQ(alerts.size(), 79u);
  EXPECT_EQ(alerts["电加热2高温告警"], true);
  EXPECT_EQ(alerts["火灾告警"], true);
  EXPECT_EQ(alerts["过滤网脏堵报警"], true);
  EXPECT_EQ(alerts["烟雾传感器告警"], false);
  EXPECT_EQ(alerts["回风温湿度无效"], false);
  EXPECT_FALSE(alerts.isMember("存在告警"));
  // Types as published: integers, one unsigned, reals, texts.
  EXPECT_TRUE(snapshot["制冷模式"].isInt());
  EXPECT_EQ(snapshot["总耗电量"].type(), Json::uintValue);
  EXPECT_EQ(snapshot["回风温度"].type(), Json::realValue);
  EXPECT_EQ(snapshot["实时时钟-年"].type(), Json::realValue);
  EXPECT_EQ(snapshot["更新时间"], "2024-3-5 9:7:2");
}

TEST_F(Snapshot, EnergyIsTheUnsigned32BitPairOverAHundred) {
  struct Case {
    std::uint16_t low, high;
    Json::UInt expected;
  };
  // The high word counts 65536 each and the division drops the remainder: 65536 + 0x5678 (22136)
  // is 87672, giving 876, and 99 gives 0. The all-ones pair would come out wrong if the sum were
  // signed.
  for (const Case& c : {Case{0x5678, 1, 876}, Case{99, 0, 0}, Case{0xFFFF, 0xFFFF, 42949672}}) {
    device.record_.reg2974 = c.low;
    device.record_.reg2975 = c.high;
    device.jsonTime_ = boost::posix_time::ptime(boost::gregorian::date(2000, 1, 1));
    EXPECT_EQ(Build()["总耗电量"].asUInt(), c.expected);
  }
}

TEST(SnapshotTimeText, HasNoPadding) {
  const std::uint8_t endOfYear[7] = {0xE7, 0x07, 12, 31, 23, 59, 59};
  const std::uint8_t newYear[7] = {0xE8, 0x07, 1, 1, 0, 0, 0};
  EXPECT_EQ(TimeStampText(endOfYear), "2023-12-31 23:59:59");
  EXPECT_EQ(TimeStampText(newYear), "2024-1-1 0:0:0");
}

TEST_F(Snapshot, IsWrittenWithItsKeysInByteOrder) {
  const Json::Value& snapshot = Build();
  const auto names = snapshot.getMemberNames();
  // std::string compares bytes as unsigned, so the UTF-8 lead bytes of the Chinese labels sort
  // after ASCII letters.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // FastWriter adds no spaces between tokens, so the start of the text can be matched literally.
  const std::string text = Json::FastWriter().write(snapshot);
#pragma GCC diagnostic pop
  // "AlertArray" sorts before every non-ASCII label.
  EXPECT_EQ(text.rfind("{\"AlertArray\":{", 0), 0u);
}

TEST_F(Snapshot, IsBuiltOncePerPassAndNeverBeforeTheFirst) {
  // No data time has been set yet, so this call must leave jsonData_ null rather than publish an
  // empty record.
  device.GenJsonData();
  EXPECT_TRUE(device.jsonData_.isNull());

  device.record_.reg2152 = 245;
  Build();
  device.record_.reg2152 = 300;
  device.GenJsonData();  // same data time: nothing changes
  EXPECT_EQ(device.jsonData_["回风温度"], 24.5);

  device.lastDataTime_ += boost::posix_time::seconds(1);
  device.GenJsonData();
  EXPECT_EQ(device.jsonData_["回风温度"], 30.0);
}

TEST_F(Snapshot, KeepsMembersOthersAddedAndRebuildsInPlace) {
  Build();
  device.jsonData_["外加成员"];  // the mode-1 walk adds labels it looks up
  // The address is kept to show that a rebuild assigns to the existing member; clearing and
  // refilling the object would not guarantee the same address.
  const Json::Value* temperature = &device.jsonData_["回风温度"];
  device.record_.reg2152 = 123;
  device.lastDataTime_ += boost::posix_time::seconds(1);
  device.GenJsonData();
  EXPECT_TRUE(device.jsonData_.isMember("外加成员"));
  EXPECT_TRUE(device.jsonData_["外加成员"].isNull());
  EXPECT_EQ(&device.jsonData_["回风温度"], temperature);
  EXPECT_DOUBLE_EQ(device.jsonData_["回风温度"].asDouble(), 12.300000190734863);
  // The 172 published members plus the one added by the lookup.
  EXPECT_EQ(device.jsonData_.size(), 173u);
}
