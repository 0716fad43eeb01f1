// A host may call back into the device from inside the calls the device
// makes into it: ask for the snapshot (801, 803) or a value while it takes a
// bit alarm, or while it runs its own settings step. Neither may deadlock.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LockProbe.h"
#include "support/TestDevice.h"

namespace {

// Re-enters the device from its hooks: the snapshot as text and by address,
// and a value query. Checks first, from another thread, that the device's
// lock is free, so that a fault fails the test instead of hanging it.
class ReenteringObserver : public RecordingObserver {
 public:
  explicit ReenteringObserver(TestTavik& device) : device_(device) {}

  void OnCheckThresholdBool(int level, const std::string&, const std::string&, const std::string&,
                            const std::string&, bool, unsigned short) override {
    if (level == 2) Reenter("a bit alarm");
  }
  void OnInitSetting() override { Reenter("the settings step"); }

  int reentries = 0;

 private:
  void Reenter(const char* where) {
    SCOPED_TRACE(where);
    if (HeldByAnyThread(device_.mutex_)) {
      ADD_FAILURE() << "the device's lock is held while the host runs " << where;
      return;
    }
    std::vector<char> text(64 * 1024);
    int used = 0;
    EXPECT_EQ(device_.DeviceIoControl(801, nullptr, 0, text.data(), static_cast<int>(text.size()),
                                      used),
              0);
    const void* address = nullptr;
    EXPECT_EQ(device_.DeviceIoControl(803, nullptr, 0, &address, sizeof address, used), 0);
    EXPECT_THROW(device_.Get_Value(1, "回风温度"), std::out_of_range);
    ++reentries;
  }

  TestTavik& device_;
};

}  // namespace

TEST(HostReentry, FromABitAlarmAndFromTheSettingsStep) {
  TestClock clock(1717243200);
  TestTavik device;
  ReenteringObserver observer(device);
  device.SetObserver(&observer);
  device.alarmSignalIdMap_["压缩机排气高压告警"] = "140800010010";

  testing::internal::CaptureStdout();
  device.RoundDone();
  device.InitSetting(Json::Value(Json::objectValue));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(observer.reentries, 2);
}
