// Rounds of a site run on one thread while another thread sends control
// commands to its units through the scheduler, as a host's command handler
// would: every command is delivered between requests, its write answered,
// and no pass is disturbed. Built with ThreadSanitizer by the test command.
#include <deque>
#include <iostream>
#include <streambuf>
#include <thread>

#include <gtest/gtest.h>

#include "line/SimulatedTransport.h"
#include "line/SiteScheduler.h"
#include "support/TestDevice.h"

namespace {

constexpr int kRounds = 300;
constexpr int kCommands = 100;

// The devices' diagnostic lines, kept nowhere and without the stdio lock.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

TEST(SiteCommands, CommandsFromAnotherThreadGoBetweenTheRoundsRequests) {
  Discard discard;
  std::streambuf* saved = std::cout.rdbuf(&discard);
  SteadySiteClock clock;
  SiteScheduler scheduler(BackoffPolicy{}, clock);
  std::deque<TestTavik> devices(2);
  std::vector<std::shared_ptr<UnitRegisters>> units;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    units.push_back(std::make_shared<UnitRegisters>());
    auto controller =
        std::make_shared<HubController>(std::make_unique<SimulatedTransport>(units.back()));
    devices[i].Init(controller, static_cast<unsigned>(i + 1), Json::Value(Json::objectValue));
    scheduler.Add("ac" + std::to_string(i + 1), devices[i], controller);
  }

  int failedPasses = 0;
  std::thread rounds([&] {
    for (int r = 0; r < kRounds; ++r) {
      scheduler.RunRound({}, [&](const SiteScheduler::Turn& turn) {
        if (!turn.outcome.ok) ++failedPasses;
      });
    }
  });
  int answered = 0;
  for (int n = 1; n <= kCommands; ++n) {
    const std::uint16_t write[] = {3002, static_cast<std::uint16_t>(400 + n)};
    int used = 0;
    const ExchangeOutcome outcome =
        scheduler
            .Post(1, [&] { devices[1].DeviceIoControl(206, write, sizeof write, nullptr, 0, used); })
            .get();
    answered += outcome.ok && devices[1].writeResult_ == 1;
  }
  rounds.join();
  std::cout.rdbuf(saved);

  EXPECT_EQ(answered, kCommands);
  EXPECT_EQ(units[1]->Get(3002), 400 + kCommands);
  EXPECT_EQ(units[0]->Get(3002), 500);  // the other unit's set humidity, untouched
  // A command for a unit waits for the end of its pass: none is cut short.
  EXPECT_EQ(failedPasses, 0);
}
