/*
 * Drives a device through RoundDone under a clock the test sets and checks what it leaves behind:
 * the printed line, its own state and the calls its observer receives. Registers, signal maps and
 * limits are written straight into the device first, and b_mode_ decides which of them a round
 * uses. The fixture tests read a recording observer's events by name. The locking test has an
 * observer and a device subclass that look at mutex_ from inside the callbacks.
 */
#include <gtest/gtest.h>

#include "device/WallClock.h"
#include "host/get_ttime.h"
#include "support/LockProbe.h"
#include "support/TestDevice.h"

namespace {

constexpr std::time_t kNoon = 1717243200;  // 2024-06-01 12:00:00 UTC

// Captures what round completion writes to standard output.
std::string RunRound(TestTavik& device) {
  // The test framework allows one stdout capture at a time, so each capture has to be fetched
  // before the next begins.
  testing::internal::CaptureStdout();
  device.RoundDone();
  return testing::internal::GetCapturedStdout();
}

// Keeps the order of the calls, so comparing the whole vector checks sequence as well as content.
std::vector<std::string> EventNames(const RecordingObserver& observer) {
  std::vector<std::string> names;
  for (const auto& e : observer.events) names.push_back(e["event"].asString());
  return names;
}

class RoundDone_ : public ::testing::Test {
 protected:
  RoundDone_() : clock(kNoon) { device.SetObserver(&observer); }
  TestClock clock;
  TestTavik device;
  RecordingObserver observer;
};

}  // namespace

TEST_F(RoundDone_, StampsSendsAndStoresTheRecordInOrder) {
  device.record_.dataId = 7;
  const std::string out = RunRound(device);
  EXPECT_EQ(out, "rvSize is 0\n");
  EXPECT_TRUE(device.dataReady_);
  EXPECT_EQ(device.lastDataTime_, wall_clock::LocalNow());
  const auto stamp = get_ttime(device.lastDataTime_);
  EXPECT_EQ(std::memcmp(device.record_.timeStamp, stamp.data(), 7), 0);

  // Mode 1 with no dictionary: send, reset, batch, history.
  EXPECT_EQ(EventNames(observer),
            (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                      "SaveDeviceHistory"}));
  const Json::Value send = observer.Named("SendSP")[0]["args"];
  EXPECT_EQ(send[0].asInt(), 5156);
  EXPECT_EQ(send[2].asInt(), 221);
  EXPECT_EQ(send[3], false);
  // The record's bytes arrive as hex text, two digits a byte. dataId comes first, low byte first,
  // so 7 reads 07000000.
  EXPECT_EQ(send[1].asString().substr(0, 8), "07000000");
  EXPECT_EQ(observer.Named("SaveDeviceHistory")[0]["args"][0], send[1]);
  EXPECT_EQ(device.checkSeq_, 1);
}

// Of the four points only the first is checked. The others have no value in the snapshot, stand
// for text, or carry an id of just seven digits.
TEST_F(RoundDone_, ModeOneWalksTheAnalogPointsWithTheirSettingIds) {
  device.record_.reg3001 = 255;
  device.aiSignalMap_["设定温度"] = {"150800310010", "设定温度名"};
  device.aiSignalMap_["不在快照中"] = {"150800990010", "缺"};
  device.aiSignalMap_["开关机设置"] = {"150800980010", "文本点"};
  device.aiSignalMap_["回风温度"] = {"1508003", "短号"};
  device.aoSettingMap_["150600311010"].periodicOn = true;
  RunRound(device);

  const auto checks = observer.Named("CheckThreshold");
  ASSERT_EQ(checks.size(), 1u);
  const Json::Value& args = checks[0]["args"];
  // The check gets the setting id and the report below the signal id: 150800310010 becomes
  // 150600311010, the fourth digit going from 8 to 6 and the ninth from 0 to 1.
  EXPECT_EQ(args[0], "150600311010");
  EXPECT_EQ(args[1], "设定温度名");
  // Register 255 counts tenths. 25.5 is exact in a float, so plain equality holds.
  EXPECT_EQ(args[2].asDouble(), 25.5);
  EXPECT_EQ(args[3].asInt(), 1);
  const auto reports = observer.Named("CheckAOReport");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["args"][0], "150800310010");
  EXPECT_TRUE(device.jsonData_.isMember("不在快照中"));
  EXPECT_TRUE(device.jsonData_["不在快照中"].isNull());
}

TEST_F(RoundDone_, ModeFiveChecksTheFourMapsInOrder) {
  device.b_mode_ = 5;
  RunRound(device);
  EXPECT_EQ(observer.Count("CheckThresholdBool"), 0u);
  EXPECT_TRUE(device.jsonData_.isObject());

  device.upThresholdMap_["回风温度"] = ThresholdEntry("up", 0, 0, false, 1);
  device.up2ThresholdMap_["回风温度"] = ThresholdEntry("up2", 0, 0, false, 1);
  device.lowThresholdMap_["回风温度"] = ThresholdEntry("low", 0, 0, false, 1);
  device.low2ThresholdMap_["回风温度"] = ThresholdEntry("low2", 0, 0, false, 1);
  ++device.configGeneration_;  // as loading the settings does
  observer.Clear();
  // A new second, since a round within the same one would reuse the earlier snapshot.
  TestClock::now += 1;
  RunRound(device);
  std::vector<std::string> ids;
  for (const auto& e : observer.Named("CheckThresholdBool")) ids.push_back(e["args"][2].asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"up", "up2", "low", "low2"}));
}

// Both a signal point and a limit are configured, so a mode that wrongly took either path would
// show up as a check.
TEST_F(RoundDone_, OtherModesNeitherBuildNorCheck) {
  for (int mode : {3, 0, 2}) {
    device.b_mode_ = mode;
    device.aiSignalMap_["回风温度"] = {"150800100010", "x"};
    device.upThresholdMap_["回风温度"] = ThresholdEntry("up", 0, 0, false, 1);
    observer.Clear();
    EXPECT_EQ(RunRound(device), "rvSize is 0\n");
    EXPECT_TRUE(device.jsonData_.isNull());
    EXPECT_EQ(observer.Count("CheckThreshold") + observer.Count("CheckThresholdBool"), 0u);
    EXPECT_EQ(observer.Count("SaveDeviceHistory"), 1u);
  }
}

TEST_F(RoundDone_, CountsHandsOverAndEmptiesTheAlarmRecords) {
  // Bits 0 to 2 are set and three labels have ids, which gives three alarm records.
  device.record_.reg2100 = 0x0007;
  for (const char* label : {"火灾告警", "烟雾传感器告警", "地板溢水告警"}) {
    device.alarmSignalIdMap_[label] = std::string("id-") + label;
  }
  EXPECT_EQ(RunRound(device), "rvSize is 3\n");
  ASSERT_EQ(observer.Count("DoBatchCheckThreshold"), 1u);
  EXPECT_EQ(observer.Named("DoBatchCheckThreshold")[0]["args"][0].asInt(), 3);
  EXPECT_TRUE(device.ruleValues_.empty());
  EXPECT_TRUE(device.roundCheckFlag_);
  // No change, no record; the flag is cleared by the next round.
  TestClock::now += 1;
  EXPECT_EQ(RunRound(device), "rvSize is 0\n");
  EXPECT_FALSE(device.roundCheckFlag_);
}

TEST_F(RoundDone_, TwoRoundsInOneSecondBuildTheSnapshotOnce) {
  device.record_.reg2152 = 100;
  RunRound(device);
  // The clock has not moved, so this value stays out of the snapshot until the next second: 10.0
  // remains, then 20.0.
  device.record_.reg2152 = 200;
  RunRound(device);
  EXPECT_EQ(device.jsonData_["回风温度"], 10.0);
  TestClock::now += 1;
  RunRound(device);
  EXPECT_EQ(device.jsonData_["回风温度"], 20.0);
}

TEST_F(RoundDone_, ARestoredRecordIsPublishedWithTheTimeOfTheRestore) {
  tavik_Data_t cached{};
  cached.reg2152 = 245;
  // The year is stored low byte first: 0x07D0 is 2000.
  const std::uint8_t old[7] = {0xD0, 0x07, 1, 1, 0, 0, 0};  // 2000-1-1
  std::memcpy(cached.timeStamp, old, 7);
  ASSERT_EQ(device.LoadFromCache(reinterpret_cast<unsigned char*>(&cached), 221), 1);
  EXPECT_EQ(device.jsonData_["更新时间"], TimeStampText(device.record_.timeStamp));
  EXPECT_NE(std::memcmp(device.record_.timeStamp, old, 7), 0);
  EXPECT_EQ(device.jsonData_["回风温度"], 24.5);
}

namespace {

// Checks the lock discipline: the snapshot build and the bit alarms run
// without mutex_ held, the host's checks of the configured points with it
// held.
class LockCheckingTavik : public TestTavik {
 public:
  void GenJsonData() override {
    EXPECT_FALSE(HeldByAnyThread(mutex_)) << "GenJsonData called with mutex_ held";
    // The base call still builds the snapshot that the round's later checks read.
    TestTavik::GenJsonData();
  }
};

class LockCheckingObserver : public RecordingObserver {
 public:
  explicit LockCheckingObserver(std::mutex& mutex) : mutex_(mutex) {}
  // Counts the check without passing it to the base class, so events holds no entry for it.
  void OnCheckThreshold(const std::string&, const std::string&, float, int) override {
    ++checks;
    EXPECT_TRUE(HeldByAnyThread(mutex_)) << "a check ran without mutex_";
  }
  void OnCheckThresholdBool(int level, const std::string&, const std::string&, const std::string&,
                            const std::string&, bool, unsigned short) override {
    ++checks;
    // Level 2: the unit's bit alarms; the others are configured limits.
    EXPECT_EQ(HeldByAnyThread(mutex_), level != 2) << "level " << level;
  }
  int checks = 0;

 private:
  std::mutex& mutex_;
};

}  // namespace

TEST(RoundDoneLocking, BuildsOutsideTheLockAndChecksInsideIt) {
  TestClock clock(kNoon);
  for (int mode : {1, 5}) {
    // A fresh device for each mode, because the clock stands still and a second round on the same
    // one would skip the build. It is declared before the observer, which keeps a reference to its
    // mutex.
    LockCheckingTavik device;
    LockCheckingObserver observer(device.mutex_);
    device.SetObserver(&observer);
    device.b_mode_ = mode;
    device.aiSignalMap_["回风温度"] = {"150800100010", "x"};
    device.alarmSignalIdMap_["压缩机排气高压告警"] = "140800010010";
    device.upThresholdMap_["回风温度"] = ThresholdEntry("up", 0, 0, false, 3);
    testing::internal::CaptureStdout();
    device.RoundDone();
    testing::internal::GetCapturedStdout();
    // The lock expectations sit inside the callbacks, so a round without checks would pass
    // unnoticed. Mode 1 makes two, the analog point and the bit alarm; mode 5 makes one, the upper
    // limit.
    EXPECT_EQ(observer.checks, mode == 1 ? 2 : 1);
    EXPECT_FALSE(HeldByAnyThread(device.mutex_));
  }
}
