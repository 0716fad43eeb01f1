#include <gtest/gtest.h>

#include "support/TestDevice.h"

namespace {

class AlarmRules : public ::testing::Test {
 protected:
  AlarmRules() { device.SetObserver(&observer); }
  void Run() {
    device.checkSeq_ = 1;
    observer.Clear();
    device.RunCheckThreshold();
  }
  TestTavik device;
  RecordingObserver observer;
};

}  // namespace

TEST_F(AlarmRules, ReportsMappedAlarmsInTableOrderWithSequenceNumbers) {
  device.alarmSignalIdMap_["回风高温报警"] = "160800050010";
  device.alarmSignalIdMap_["地板溢水告警"] = "160800030010";
  device.alarmSignalIdMap_["火灾告警"] = "";         // empty: skipped
  device.alarmSignalIdMap_["存在告警"] = "1";         // not an alarm rule
  device.record_.reg2101 = 0x0001;
  Run();
  const auto calls = observer.Named("CheckThresholdBool");
  ASSERT_EQ(calls.size(), 2u);
  const Json::Value& first = calls[0]["args"];
  EXPECT_EQ(first[0].asInt(), 2);
  EXPECT_EQ(first[1], "160800030010");
  EXPECT_EQ(first[2], "160800030010");
  EXPECT_EQ(first[3], "地板溢水告警");
  EXPECT_EQ(first[4], "地板溢水告警");
  EXPECT_EQ(first[5], false);
  EXPECT_EQ(first[6].asInt(), 1);
  EXPECT_EQ(calls[1]["args"][3], "回风高温报警");
  EXPECT_EQ(calls[1]["args"][5], true);
  EXPECT_EQ(calls[1]["args"][6].asInt(), 2);
  EXPECT_EQ(device.checkSeq_, 3);
}

TEST_F(AlarmRules, TakesEachBitOfItsRegister) {
  for (const char* label : {"压缩机排气高压告警", "压缩机排气高压锁定告警", "压缩机排气高温锁定告警",
                            "压缩机驱动模块过热告警"}) {
    device.alarmSignalIdMap_[label] = label;
  }
  device.record_.reg2105 = 0x8001;
  Run();
  std::vector<bool> states;
  for (const auto& call : observer.Named("CheckThresholdBool")) states.push_back(call["args"][5].asBool());
  EXPECT_EQ(states, (std::vector<bool>{true, false, false, true}));
  // Reported again, unchanged, every pass.
  Run();
  EXPECT_EQ(observer.Count("CheckThresholdBool"), 4u);
}

TEST_F(AlarmRules, ActOnlyInModeOne) {
  device.alarmSignalIdMap_["火灾告警"] = "1";
  for (int mode : {3, 5, 0}) {
    device.b_mode_ = mode;
    Run();
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(device.checkSeq_, 1);
  }
}

TEST_F(AlarmRules, EveryAlarmOfTheUnitCanBeReported) {
  for (std::size_t i = 0; i < kAlarmPointCount; ++i) device.alarmSignalIdMap_[kUnitPoints[i].label] = "x";
  std::memset(&device.record_.reg2100, 0xFF, 40);
  Run();
  const auto calls = observer.Named("CheckThresholdBool");
  ASSERT_EQ(calls.size(), 79u);
  for (const auto& call : calls) EXPECT_TRUE(call["args"][5].asBool());
  EXPECT_EQ(calls.back()["args"][3], "扩展板重启告警");
}
