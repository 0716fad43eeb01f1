// The order in which the device's lock is handed out: a pass that waits for
// it goes ahead of a host thread that lets it go and asks again at once, as
// a thread asking for the snapshot in a loop does.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "device/PassFirst.h"
#include "device/PollPlan.h"
#include "support/TestDevice.h"

namespace {

// Waits for `condition` with a bound that holds on a loaded machine.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(PassFirst, AWaitingPassGoesAheadOfAHostThreadAskingAgain) {
  // Whether a woken waiter beats a thread that asks again at once is up to
  // the scheduler; over some rounds, a plain mutex loses one almost surely.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    PassFirst first;
    std::mutex mutex;
    std::atomic<int> passTurns{0};
    auto host = first.Lock(mutex);
    std::thread pass([&] {
      PassFirst::Scope scope;
      const auto lock = first.Lock(mutex);
      ++passTurns;
    });
    ASSERT_TRUE(Eventually([&] { return first.PassWaiting(); }));
    host.unlock();
    host = first.Lock(mutex);
    EXPECT_EQ(passTurns.load(), 1);
    host.unlock();
    pass.join();
    EXPECT_FALSE(first.PassWaiting());
  }
}

TEST(PassFirst, ScopesNestAndEndOnTheirThread) {
  PassFirst first;
  std::mutex mutex;
  {
    PassFirst::Scope outer;
    {
      PassFirst::Scope inner;
      EXPECT_TRUE(first.Lock(mutex).owns_lock());
    }
    EXPECT_TRUE(first.Lock(mutex).owns_lock());
  }
  // Out of every scope: a host thread's taking, which nothing holds up.
  EXPECT_TRUE(first.Lock(mutex).owns_lock());
  EXPECT_FALSE(first.PassWaiting());
}

// The record the snapshot is built from changes once per pass, when its last
// reply is in, and under the device's lock: never block by block.
TEST(PassFirst, APassReachesTheRecordWholeAndUnderTheLock) {
  SimulatedRig rig;
  rig.device.SetObserver(nullptr);
  rig.device.RefreshStatus();
  const tavik_Data_t zero{};
  ExchangeOutcome outcome;
  for (std::size_t i = 0; i + 1 < kPollPlan.size(); ++i) {
    ASSERT_TRUE(rig.controller->NextRequest(rig.device, outcome));
  }
  EXPECT_EQ(std::memcmp(&rig.device.record_, &zero, sizeof zero), 0);

  std::unique_lock<std::mutex> held(rig.device.mutex_);
  std::thread last([&] { EXPECT_TRUE(rig.controller->NextRequest(rig.device, outcome)); });
  ASSERT_TRUE(Eventually([&] { return rig.device.passFirst_.PassWaiting(); }));
  EXPECT_EQ(std::memcmp(&rig.device.record_, &zero, sizeof zero), 0);
  held.unlock();
  last.join();
  EXPECT_EQ(rig.device.record_.reg2100, rig.unit->Get(2100));
  EXPECT_EQ(rig.device.record_.reg3187, rig.unit->Get(3187));
}
