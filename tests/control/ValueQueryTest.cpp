/*
 * Checks which reason a value query gives when it refuses, read from the text of the
 * std::out_of_range it throws. Refusal turns that exception into a string, so each test sets the
 * clock and the data time and then compares one text. The reasons have an order: no data yet comes
 * first, then data too old, and after that the unsupported variable.
 */
#include <gtest/gtest.h>

#include "support/TestDevice.h"

namespace {

std::string Refusal(const TestTavik& device, unsigned id = 1, const std::string& name = "回风温度") {
  try {
    device.Get_Value(id, name);
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "no refusal";
}

}  // namespace

TEST(ValueQuery, RefusesWithTheReason) {
  TestClock clock(1717243200);
  TestTavik device;
  EXPECT_EQ(Refusal(device), "数据未就绪");
  EXPECT_EQ(Refusal(device, 0, ""), "数据未就绪");

  testing::internal::CaptureStdout();
  device.RoundDone();
  testing::internal::GetCapturedStdout();
  struct Case {
    std::time_t age;
    const char* reason;
  };
  // The age limit is inclusive: 60 s still counts as current and 61 s is too old. At -3600 the
  // clock stands an hour before the data, which also counts as current.
  for (const Case& c : {Case{0, "不支持变量"}, Case{30, "不支持变量"}, Case{60, "不支持变量"},
                        Case{61, "数据已超时"}, Case{3600, "数据已超时"}, Case{-3600, "不支持变量"}}) {
    TestClock::now = 1717243200 + c.age;
    EXPECT_EQ(Refusal(device), c.reason) << c.age;
    EXPECT_EQ(Refusal(device, 0, ""), c.reason) << c.age;
  }
}

TEST(ValueQuery, ARestoredRecordMakesTheDataCurrent) {
  TestClock clock(1717243200);
  TestTavik device;
  tavik_Data_t record{};
  testing::internal::CaptureStdout();
  device.LoadFromCache(reinterpret_cast<unsigned char*>(&record), 221);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Refusal(device), "不支持变量");
}

TEST(ValueQuery, SpecialDataTimesFollowTheTimeLibrary) {
  TestClock clock(1717243200);
  TestTavik device;
  device.dataReady_ = true;
  device.lastDataTime_ = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  EXPECT_EQ(Refusal(device), "数据已超时");
  device.lastDataTime_ = boost::posix_time::ptime(boost::posix_time::neg_infin);
  EXPECT_EQ(Refusal(device), "数据已超时");
  device.lastDataTime_ = boost::posix_time::ptime(boost::posix_time::pos_infin);
  EXPECT_EQ(Refusal(device), "不支持变量");
}
