/*
 * Checks how alarm bits in the record become CheckThresholdBool calls to the host. The tests write
 * the label-to-id map and the record straight into the device, run the check and read the calls
 * the observer recorded: the id twice, the label twice, the state and a sequence number. Run
 * resets both the sequence and the observer, so each pass is judged on its own.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/PointFixture.h"
#include "support/TestDevice.h"

namespace pf = point_fixture;

namespace {

class AlarmRules : public ::testing::Test {
 protected:
  AlarmRules() { device.SetObserver(&observer); }
  void Run() {
    // RoundDone sets the sequence back to 1 before its check in the same way; without this the
    // numbers would run on from the last pass.
    device.checkSeq_ = 1;
    observer.Clear();
    device.RunCheckThreshold();
  }
  // The signal id the dictionary gives the alarm of row `row`.
  static std::string IdOf(std::size_t row) { return std::to_string(160800000010 + 1000 * row); }
  void MapEveryAlarm() {
    for (std::size_t i = 0; i < pf::kAlarmCount; ++i) {
      // Each row gets an id of its own, row 3 for example 160800003010, so a call that carries
      // another row's id is noticed.
      device.alarmSignalIdMap_[pf::kPoints[i].label] = IdOf(i);
    }
  }
  // The record as bytes, so that a test can reach a register by the byte offset in the fixture's
  // table.
  std::uint8_t* Record() { return reinterpret_cast<std::uint8_t*>(&device.record_); }
  TestTavik device;
  RecordingObserver observer;
};

}  // namespace

TEST_F(AlarmRules, ReportsMappedAlarmsInTableOrderWithSequenceNumbers) {
  // These two are mapped in the reverse of their table order, so the order expected below cannot
  // come from the order of insertion.
  device.alarmSignalIdMap_["回风高温报警"] = "160800050010";
  device.alarmSignalIdMap_["地板溢水告警"] = "160800030010";
  device.alarmSignalIdMap_["火灾告警"] = "";         // empty: skipped
  device.alarmSignalIdMap_["存在告警"] = "1";         // not an alarm rule
  // This bit belongs to 回风高温报警, so its call carries true and the other one false.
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
  // Two calls take the sequence from 1 to 3; the skipped entries use up no number.
  EXPECT_EQ(device.checkSeq_, 3);
}

TEST_F(AlarmRules, TakesEachBitOfItsRegister) {
  for (const char* label : {"压缩机排气高压告警", "压缩机排气高压锁定告警", "压缩机排气高温锁定告警",
                            "压缩机驱动模块过热告警"}) {
    device.alarmSignalIdMap_[label] = label;
  }
  // 0x8001 sets only bits 0 and 15: the first and last of the four alarms are raised and the two
  // between stay clear.
  device.record_.reg2105 = 0x8001;
  Run();
  std::vector<bool> states;
  for (const auto& call : observer.Named("CheckThresholdBool")) states.push_back(call["args"][5].asBool());
  EXPECT_EQ(states, (std::vector<bool>{true, false, false, true}));
  // Reported again, unchanged, every pass.
  Run();
  // Four and not eight, because Run clears the observer before the second pass.
  EXPECT_EQ(observer.Count("CheckThresholdBool"), 4u);
}

TEST_F(AlarmRules, ActOnlyInModeOne) {
  device.alarmSignalIdMap_["火灾告警"] = "1";
  for (int mode : {3, 5, 0}) {
    device.b_mode_ = mode;
    Run();
    EXPECT_TRUE(observer.events.empty());
    // Run had set this to 1, so no sequence number was used up either.
    EXPECT_EQ(device.checkSeq_, 1);
  }
}

// Every alarm mapped, each image in turn: one call per alarm and pass, in
// table order, numbered from 1, with its own id, label and bit; a bit that
// cleared since the last pass is reported false.
TEST_F(AlarmRules, ReportEveryAlarmOncePerPassInTableOrder) {
  MapEveryAlarm();
  for (pf::Image image : {pf::kAllOnes, pf::kMixed, pf::kComplement, pf::kAllZero}) {
    pf::WriteImage(Record(), image);
    Run();
    const auto calls = observer.Named("CheckThresholdBool");
    ASSERT_EQ(calls.size(), pf::kAlarmCount);
    for (std::size_t i = 0; i < pf::kAlarmCount; ++i) {
      const pf::Point& alarm = pf::kPoints[i];
      SCOPED_TRACE(std::string(alarm.label) + " in image " + std::to_string(image));
      const Json::Value& args = calls[i]["args"];
      EXPECT_EQ(args[0].asInt(), 2);
      EXPECT_EQ(args[1], IdOf(i));
      EXPECT_EQ(args[2], IdOf(i));
      EXPECT_EQ(args[3], alarm.label);
      EXPECT_EQ(args[4], alarm.label);
      // The fixture gives the word expected in the snapshot, so the state sent to the host is held
      // to the same table as the published text.
      EXPECT_EQ(args[5], std::string(alarm.expected[image].text) == "告警");
      EXPECT_EQ(args[6].asUInt(), i + 1);
    }
    EXPECT_EQ(device.checkSeq_, pf::kAlarmCount + 1);
  }
}

// One bit set: exactly its alarm is reported true; cleared on the next pass,
// it is reported false.
TEST_F(AlarmRules, ASingleBitRaisesOnlyItsOwnAlarm) {
  MapEveryAlarm();
  pf::WriteImage(Record(), pf::kAllZero);
  for (std::size_t set = 0; set < pf::kAlarmCount; ++set) {
    const pf::Point& alarm = pf::kPoints[set];
    SCOPED_TRACE(alarm.label);
    // Bits 0 to 7 lie in the byte at the offset and 8 to 15 in the next one: bit 10 is bit 2 of
    // the byte at offset + 1.
    std::uint8_t& byte = Record()[alarm.offset + alarm.bit / 8];
    byte = static_cast<std::uint8_t>(1u << (alarm.bit % 8));
    Run();
    const auto raised = observer.Named("CheckThresholdBool");
    ASSERT_EQ(raised.size(), pf::kAlarmCount);
    for (std::size_t i = 0; i < pf::kAlarmCount; ++i) {
      EXPECT_EQ(raised[i]["args"][5].asBool(), i == set) << pf::kPoints[i].label;
    }
    // Puts the record back to all zero, which the next alarm's turn relies on, and lets the second
    // pass show that the cleared alarm is still reported.
    byte = 0;
    Run();
    const auto cleared = observer.Named("CheckThresholdBool");
    ASSERT_EQ(cleared.size(), pf::kAlarmCount);
    EXPECT_EQ(cleared[set]["args"][3], alarm.label);
    EXPECT_EQ(cleared[set]["args"][5], false);
  }
}
