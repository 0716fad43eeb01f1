// A pass in steady state allocates nothing but the snapshot's new time text,
// in the modes that check something each pass. Counted, not timed: the
// process's allocations are counted at malloc.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "PassDriver.h"
#include "support/RecordingObserver.h"

namespace {

// Allocations of `passes` passes after the first few have made what later
// passes reuse.
std::uint64_t AllocationsOfSteadyPasses(PassDriver& driver, int passes) {
  // The host keeps the last records of the history: let it fill first.
  for (std::size_t i = 0; i < HubVDevice::kHistoryDepth + 2; ++i) driver.Pass();
  const std::uint64_t before = allocation_counter::Count();
  for (int i = 0; i < passes; ++i) driver.Pass();
  return allocation_counter::Count() - before;
}

}  // namespace

TEST(SteadyState, APassAllocatesAtMostTheTimeText) {
  struct Case {
    PassDriver::Mode mode;
    std::uint64_t perPass;  // the snapshot owns its "更新时间" text
  };
  constexpr int kPasses = 20;
  for (const Case& c : {Case{PassDriver::Mode::Dictionary, 1}, Case{PassDriver::Mode::Thresholds, 1},
                        Case{PassDriver::Mode::Other, 0}}) {
    PassDriver driver(c.mode);
    EXPECT_LE(AllocationsOfSteadyPasses(driver, kPasses), kPasses * c.perPass)
        << static_cast<int>(c.mode);
  }
}

TEST(SteadyState, ThePassesDoTheirChecks) {
  struct Case {
    PassDriver::Mode mode;
    std::size_t alarms, thresholds, checks;
  };
  for (const Case& c : {Case{PassDriver::Mode::Dictionary, 79, 0, 77},
                        Case{PassDriver::Mode::Thresholds, 0, 77, 0},
                        Case{PassDriver::Mode::Other, 0, 0, 0}}) {
    PassDriver driver(c.mode);
    RecordingObserver observer;
    driver.Device().SetObserver(&observer);
    driver.Pass();
    driver.Device().SetObserver(nullptr);
    EXPECT_EQ(observer.Count("CheckThresholdBool"), c.alarms + c.thresholds);
    EXPECT_EQ(observer.Count("CheckThreshold"), c.checks);
    EXPECT_EQ(observer.Count("SendSP"), 1u);
  }
}
