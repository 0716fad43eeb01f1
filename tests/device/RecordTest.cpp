/*
 * Pins the byte layout of the record and the table of named points that refers into it by offset.
 * The layout tests fix size, offsets and byte order; the point tests look labels up in kUnitPoints
 * and compare their offsets with the record's fields. The record is handled as raw bytes, so
 * moving a field changes the format.
 */
#include <cstddef>
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "device/PollPlan.h"
#include "device/UnitPoints.h"
#include "device/tavik_Data_t.h"

TEST(Record, IsTheFixed221ByteFormat) {
  EXPECT_EQ(sizeof(tavik_Data_t), 221u);
  EXPECT_EQ(offsetof(tavik_Data_t, dataId), 0u);
  EXPECT_EQ(offsetof(tavik_Data_t, timeStamp), 214u);
  // The energy counter lies low word first at 186.
  EXPECT_EQ(offsetof(tavik_Data_t, reg2974), 186u);
  EXPECT_EQ(offsetof(tavik_Data_t, reg2975), 188u);
  // reg2142 and reg2145..reg2147 are held twice; the points use the later copy.
  EXPECT_EQ(offsetof(tavik_Data_t, reg2142_first), 58u);
  // 2147 lies five words after 2142, and 5 * 2 bytes leads from 58 to 68. In the later copy 2145
  // follows 2142 directly, at 72, because 2143 and 2144 have no second field between them.
  EXPECT_EQ(offsetof(tavik_Data_t, reg2147_first), 68u);
  EXPECT_EQ(offsetof(tavik_Data_t, reg2142), 70u);
  EXPECT_EQ(offsetof(tavik_Data_t, reg2145), 72u);
  EXPECT_EQ(offsetof(tavik_Data_t, reg2147), 76u);
}

TEST(Record, EnergyPairIsLittleEndianLowWordFirst) {
  tavik_Data_t record{};
  record.reg2974 = 0x5678;
  record.reg2975 = 0x0001;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  // Read as one little-endian 32-bit number, these bytes give 0x00015678, or 87672.
  const unsigned char expected[] = {0x78, 0x56, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(bytes + 186, expected, 4), 0);
}

TEST(Points, ResolveToTheRecordFieldsOfTheirRegisters) {
  // Offsets of a few points, checked against the record's own fields.
  struct Case {
    const char* label;
    std::size_t offset;
  };
  const Case cases[] = {
      {"火灾告警", offsetof(tavik_Data_t, reg2100)},
      {"扩展板重启告警", offsetof(tavik_Data_t, reg2119)},
      {"实际控制方式", offsetof(tavik_Data_t, reg2142)},
      {"内风机输出%", offsetof(tavik_Data_t, reg2147)},
      {"电加热1", offsetof(tavik_Data_t, reg2139)},
      {"回风温度", offsetof(tavik_Data_t, reg2152)},
      {"总耗电量", offsetof(tavik_Data_t, reg2974)},
      {"回风高湿报警限值", offsetof(tavik_Data_t, reg3187)},
      {"更新时间", offsetof(tavik_Data_t, timeStamp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* point = std::find_if(kUnitPoints.begin(), kUnitPoints.end(),
                                     [&](const Point& p) { return std::strcmp(p.label, c.label) == 0; });
    ASSERT_NE(point, kUnitPoints.end());
    EXPECT_EQ(point->recordOffset, c.offset);
  }
}

TEST(Points, LabelsAreUnique) {
  for (std::size_t i = 0; i < kUnitPoints.size(); ++i) {
    for (std::size_t j = i + 1; j < kUnitPoints.size(); ++j) {
      EXPECT_STRNE(kUnitPoints[i].label, kUnitPoints[j].label);
    }
  }
  // The alarm points have to form the start of the table; these two checks pin the first and the
  // last of them.
  EXPECT_STREQ(kUnitPoints.front().label, "火灾告警");
  EXPECT_STREQ(kUnitPoints[kAlarmPointCount - 1].label, "扩展板重启告警");
}
