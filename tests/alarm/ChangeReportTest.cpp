#include <gtest/gtest.h>

#include "support/TestDevice.h"

namespace {

constexpr std::time_t kPresentDay = 1765800001;  // 2025-12-15, not on a 128 s boundary
const std::string kSetting = "150600311010";
const std::string kSignal = "150800310010";

class ChangeReport : public ::testing::Test {
 protected:
  ChangeReport() : clock(kPresentDay) { device.SetObserver(&observer); }

  HubVDevice::BAOSetting& Template() { return device.aoSettingMap_[kSetting]; }
  HubVDevice::BAOSetting& Own() { return device.aoSettingMap_[kSignal]; }

  // Returns whether the value was reported; checks the result matches the host call.
  bool Report(float value) {
    observer.Clear();
    const int result = device.CheckAOReport(kSetting, kSignal, value);
    EXPECT_EQ(result == 1, observer.Count("CheckAOReport") == 1);
    return result == 1;
  }

  TestClock clock;
  TestTavik device;
  RecordingObserver observer;
};

}  // namespace

TEST_F(ChangeReport, NothingWithoutSettings) {
  EXPECT_FALSE(Report(5));
  EXPECT_TRUE(device.aoSettingMap_.empty());
  device.aoSettingMap_["other"] = {};
  EXPECT_FALSE(Report(5));
  EXPECT_EQ(device.aoSettingMap_.count(kSignal), 0u);
}

TEST_F(ChangeReport, AbsoluteLimitFromACopiedTemplate) {
  Template().absoluteOn = true;
  Template().absoluteLimit = 0.5f;
  EXPECT_FALSE(Report(0.3f));
  ASSERT_EQ(device.aoSettingMap_.count(kSignal), 1u);
  EXPECT_TRUE(Report(0.6f));
  EXPECT_FLOAT_EQ(Own().lastReportValue, 0.6f);
  EXPECT_EQ(Own().lastReportTime, static_cast<std::uint32_t>(kPresentDay));
  EXPECT_FALSE(Report(1.1f));
  EXPECT_TRUE(Report(1.2f));
  // Exactly the limit away does not report.
  Own().lastReportValue = 2;
  EXPECT_FALSE(Report(2.5f));
  EXPECT_FALSE(Report(1.5f));
  // The template no longer reaches the signal once it has its own copy.
  Template().absoluteLimit = 100;
  EXPECT_TRUE(Report(3.1f));
}

// The copy takes all eight fields, the template's last value and time among
// them: the signal's first evaluation measures against those.
TEST_F(ChangeReport, ACopiedTemplateKeepsItsLastValueAndTime) {
  Template() = {true, 1.0f, false, 0, true, 10, static_cast<std::uint32_t>(kPresentDay - 60), 20};
  EXPECT_FALSE(Report(20.5f));  // within 1 of 20, and 10 minutes not yet gone
  const HubVDevice::BAOSetting& own = Own();
  EXPECT_TRUE(own.absoluteOn);
  EXPECT_FLOAT_EQ(own.absoluteLimit, 1.0f);
  EXPECT_TRUE(own.periodicOn);
  EXPECT_FLOAT_EQ(own.periodMinutes, 10);
  EXPECT_EQ(own.lastReportTime, static_cast<std::uint32_t>(kPresentDay - 60));
  EXPECT_FLOAT_EQ(own.lastReportValue, 20);
  EXPECT_TRUE(Report(21.5f));
}

TEST_F(ChangeReport, PercentLimitAroundTheLastValue) {
  Own().percentOn = true;
  Own().percentLimit = 10;
  for (float quiet : {180.0f, 200.0f, 220.0f}) {
    Own().lastReportValue = 200;
    EXPECT_FALSE(Report(quiet)) << quiet;
  }
  for (float loud : {220.5f, 179.5f}) {
    Own().lastReportValue = 200;
    EXPECT_TRUE(Report(loud)) << loud;
  }
  Own().lastReportValue = 0;
  EXPECT_TRUE(Report(0.01f));
}

TEST_F(ChangeReport, PercentLimitOfANegativeLastValueKeepsASteadyValueQuiet) {
  // Bounds -11 and -9: a steady -10 must not report every pass.
  Own().percentOn = true;
  Own().percentLimit = 10;
  Own().lastReportValue = -10;
  EXPECT_FALSE(Report(-10));
  EXPECT_FALSE(Report(-9));
  EXPECT_FALSE(Report(-11));
  EXPECT_TRUE(Report(-8.9f));
  Own().lastReportValue = -10;
  EXPECT_TRUE(Report(-11.1f));
}

TEST_F(ChangeReport, PeriodRunsOutExactlyAfterItsMinutes) {
  Own().periodicOn = true;
  Own().periodMinutes = 1;
  Own().lastReportTime = static_cast<std::uint32_t>(kPresentDay);
  Own().lastReportValue = 7;
  TestClock::now = kPresentDay + 1;
  EXPECT_FALSE(Report(7));
  TestClock::now = kPresentDay + 60;
  EXPECT_FALSE(Report(7));
  TestClock::now = kPresentDay + 61;
  EXPECT_TRUE(Report(7));
  EXPECT_EQ(Own().lastReportTime, static_cast<std::uint32_t>(kPresentDay + 61));

  Own().periodMinutes = 5;
  TestClock::now += 300;
  EXPECT_FALSE(Report(7));
  TestClock::now += 1;
  EXPECT_TRUE(Report(7));
}

TEST_F(ChangeReport, AFirstPeriodicEvaluationReportsAtOnce) {
  Template().periodicOn = true;
  Template().periodMinutes = 15;
  EXPECT_TRUE(Report(3));
  EXPECT_FALSE(Report(3));
}

TEST_F(ChangeReport, AllSwitchesOffNeverReports) {
  Own().lastReportValue = 1;
  EXPECT_FALSE(Report(1e6f));
}
