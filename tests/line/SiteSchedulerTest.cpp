// A site's scheduler on a line whose time the test moves: each answered
// request takes 20 ms, each unanswered one the 1 s timeout. The tests count
// the requests each unit gets against the backoff schedule.
#include <deque>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "host/SPModbus.h"
#include "line/SimulatedTransport.h"
#include "line/SiteScheduler.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = SiteClock::TimePoint;

constexpr milliseconds kAnswerTime{20};
constexpr milliseconds kTimeout{1000};

class TestClock : public SiteClock {
 public:
  TimePoint Now() override { return now; }
  void SleepUntil(TimePoint time) override {
    if (whileAsleep) whileAsleep();
    now = std::max(now, time);
  }
  double Seconds() const { return std::chrono::duration<double>(now - TimePoint{}).count(); }
  TimePoint now{};
  std::function<void()> whileAsleep;  // what other threads do while a round waits
};

// A pass of three reads of two registers; a write command of its own.
class ThreeReadDevice : public SPModbus {
 public:
  int RefreshStatus() override {
    step_ = 0;
    return modbus_read_registers(kBlocks[0], 2);
  }
  int process_payload(tab_type, unsigned) override {
    if (writing_) {
      writing_ = false;
      return 0;
    }
    if (++step_ < 3) return modbus_read_registers(kBlocks[step_], 2);
    ++completed;
    return 0;
  }
  int on_error() override { return 0; }
  void Write(int address, int value) {
    writing_ = true;
    modbus_write_register(address, value);
  }
  int completed = 0;

 private:
  static constexpr int kBlocks[3] = {2100, 2152, 3000};
  int step_ = 0;
  bool writing_ = false;
};

enum class Behaviour { Answer, Silent, Exception, Stopped };

// The shared line: a log of every request and what each unit does.
struct Line {
  struct Entry {
    std::size_t unit;
    ModbusRequest request;
    TimePoint at;
  };
  TestClock& clock;
  std::function<Behaviour(std::size_t unit, TimePoint now)> behaviour;
  std::function<void(std::size_t requestIndex)> onRequest;
  std::vector<Entry> log;

  std::vector<Entry> To(std::size_t unit) const {
    std::vector<Entry> found;
    for (const Entry& e : log) {
      if (e.unit == unit) found.push_back(e);
    }
    return found;
  }
};

class UnitEnd : public ModbusTransport {
 public:
  UnitEnd(Line& line, std::size_t unit)
      : line_(line), unit_(unit), simulated_(std::make_shared<UnitRegisters>()) {}
  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override {
    line_.log.push_back({unit_, request, line_.clock.now});
    if (line_.onRequest) line_.onRequest(line_.log.size() - 1);
    switch (line_.behaviour(unit_, line_.clock.now)) {
      case Behaviour::Silent:
        line_.clock.now += kTimeout;
        fault = LinkFault::Timeout;
        reason = "no reply (timeout)";
        return false;
      case Behaviour::Exception:
        line_.clock.now += kAnswerTime;
        reply.bytes[0] = static_cast<std::uint8_t>(request.function | 0x80);
        reply.bytes[1] = 4;
        reply.length = 2;
        return true;
      case Behaviour::Stopped:
        fault = LinkFault::Stopped;
        reason = "stopped";
        return false;
      case Behaviour::Answer:
        break;
    }
    line_.clock.now += kAnswerTime;
    return simulated_.Transact(request, reply, fault, reason);
  }

 private:
  Line& line_;
  std::size_t unit_;
  SimulatedTransport simulated_;
};

struct Site {
  explicit Site(BackoffPolicy policy, std::size_t count = 4) : scheduler(policy, clock) {
    line.behaviour = [](std::size_t, TimePoint) { return Behaviour::Answer; };
    devices.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto controller = std::make_shared<HubController>(std::make_unique<UnitEnd>(line, i));
      scheduler.Add("ac" + std::to_string(i + 1), devices[i], controller);
    }
  }
  // Rounds until the clock reaches `end` seconds; the turns as they ended.
  std::vector<SiteScheduler::Turn> RunUntil(double end) {
    std::vector<SiteScheduler::Turn> turns;
    while (clock.Seconds() < end) {
      scheduler.RunRound({}, [&](const SiteScheduler::Turn& t) { turns.push_back(t); });
    }
    return turns;
  }

  TestClock clock;
  Line line{clock, {}, {}, {}};
  std::deque<ThreeReadDevice> devices;  // not movable: a deque keeps them in place
  SiteScheduler scheduler;
};

double SecondsOf(TimePoint t) { return std::chrono::duration<double>(t - TimePoint{}).count(); }

}  // namespace

TEST(Backoff, DoublesFromTheInitialDelayUpToTheCap) {
  const BackoffPolicy policy{true, milliseconds(1000), milliseconds(60000)};
  const std::pair<unsigned, long> table[] = {{1, 1000},  {2, 2000},  {3, 4000},  {6, 32000},
                                             {7, 60000}, {8, 60000}, {200, 60000}};
  for (const auto& [failures, delay] : table) {
    EXPECT_EQ(policy.DelayAfter(failures).count(), delay) << failures;
  }
  EXPECT_EQ((BackoffPolicy{true, milliseconds(5000), milliseconds(2000)}.DelayAfter(1).count()),
            2000);
  EXPECT_EQ((BackoffPolicy{false, milliseconds(1000), milliseconds(60000)}.DelayAfter(3).count()),
            0);
}

TEST(SiteScheduler, ASilentUnitIsTriedOnItsBackoffScheduleWhileTheOthersKeepTheirTurn) {
  Site site(BackoffPolicy{});
  site.line.behaviour = [](std::size_t unit, TimePoint) {
    return unit == 2 ? Behaviour::Silent : Behaviour::Answer;
  };
  const auto turns = site.RunUntil(600);

  // Each try of the silent unit is one request that times out; the next
  // comes once its backoff has passed, at the latest one round of the
  // healthy units (three passes of three requests) later.
  const auto tries = site.line.To(2);
  const double round = 9 * std::chrono::duration<double>(kAnswerTime).count();
  const BackoffPolicy policy;
  for (std::size_t n = 1; n < tries.size(); ++n) {
    const double gap = SecondsOf(tries[n].at) - SecondsOf(tries[n - 1].at);
    const double backoff = 1 + std::chrono::duration<double>(policy.DelayAfter(n)).count();
    EXPECT_GE(gap, backoff) << n;
    EXPECT_LE(gap, backoff + round + 1e-9) << n;
  }
  // At 0, 2, 5, 10, 19, 36 and 69 s, then every 61 s (the cap and the
  // timeout): 15 tries in ten minutes, beside about 3000 passes of the others.
  EXPECT_EQ(tries.size(), 15u);
  // The healthy units ran every round, each of their passes complete.
  for (std::size_t unit : {0u, 1u, 3u}) {
    EXPECT_EQ(site.line.To(unit).size() % 3, 0u);
    EXPECT_EQ(static_cast<std::size_t>(site.devices[unit].completed),
              site.line.To(unit).size() / 3);
  }
  EXPECT_GT(site.devices[0].completed, 100 * static_cast<int>(tries.size()));
  // Lost once, with its reason.
  int lost = 0;
  for (const auto& t : turns) lost += t.change == UnitHealth::Change::Lost;
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(site.scheduler.Units()[2].health.Reason(), "no reply (timeout)");
  EXPECT_FALSE(site.scheduler.Units()[2].health.Online());
}

TEST(SiteScheduler, AUnitThatAnswersAgainIsBackWithinOneCapAndKeepsItsTurn) {
  Site site(BackoffPolicy{});
  const double silentUntil = 200;
  site.line.behaviour = [&](std::size_t unit, TimePoint now) {
    return unit == 1 && SecondsOf(now) < silentUntil ? Behaviour::Silent : Behaviour::Answer;
  };
  const auto turns = site.RunUntil(400);

  double backAt = -1;
  int backs = 0;
  for (const auto& t : turns) {
    if (t.unit == 1 && t.change == UnitHealth::Change::Back) ++backs;
  }
  for (const auto& e : site.line.To(1)) {
    if (SecondsOf(e.at) >= silentUntil) {
      backAt = SecondsOf(e.at);
      break;
    }
  }
  EXPECT_EQ(backs, 1);
  ASSERT_GE(backAt, silentUntil);
  EXPECT_LE(backAt, silentUntil + 60 + 1);
  // From then on it runs every round: as many passes after its return as
  // the unit before it.
  int after0 = 0, after1 = 0;
  for (const auto& e : site.line.To(0)) after0 += SecondsOf(e.at) > backAt;
  for (const auto& e : site.line.To(1)) after1 += SecondsOf(e.at) > backAt;
  EXPECT_NEAR(after1, after0, 3);
  EXPECT_TRUE(site.scheduler.Units()[1].health.Online());
}

TEST(SiteScheduler, AnAnsweringUnitKeepsItsTurnAndSilenceWithoutBackoffToo) {
  struct Case {
    const char* name;
    BackoffPolicy policy;
    Behaviour behaviour;
    bool lost;
  };
  const Case cases[] = {
      {"exception replies", BackoffPolicy{}, Behaviour::Exception, false},
      {"silence, backoff off", BackoffPolicy{false, milliseconds(1000), milliseconds(60000)},
       Behaviour::Silent, true},
  };
  for (const Case& c : cases) {
    Site site(c.policy);
    site.line.behaviour = [&](std::size_t unit, TimePoint) {
      return unit == 3 ? c.behaviour : Behaviour::Answer;
    };
    int rounds = 0;
    bool lost = false;
    while (rounds < 50) {
      site.scheduler.RunRound({}, [&](const SiteScheduler::Turn& t) {
        lost = lost || t.change == UnitHealth::Change::Lost;
      });
      ++rounds;
    }
    // Tried every round, one failing request each.
    EXPECT_EQ(site.line.To(3).size(), 50u) << c.name;
    EXPECT_EQ(site.devices[0].completed, 50) << c.name;
    EXPECT_EQ(lost, c.lost) << c.name;
  }
}

TEST(SiteScheduler, ACommandIsDeliveredBetweenTwoRequestsOfAnotherUnitsPass) {
  Site site(BackoffPolicy{});
  std::future<ExchangeOutcome> forUnit4, forUnit1;
  site.line.onRequest = [&](std::size_t index) {
    // During the first pass of unit 1, after its first request.
    if (index != 0) return;
    forUnit4 = site.scheduler.Post(3, [&] { site.devices[3].Write(3001, 240); });
    forUnit1 = site.scheduler.Post(0, [&] { site.devices[0].Write(3001, 230); });
  };
  site.scheduler.RunRound({}, {});

  const auto& log = site.line.log;
  ASSERT_GE(log.size(), 3u);
  // Unit 4's write went out right after that request, unit 1's pass went on.
  EXPECT_EQ(log[1].unit, 3u);
  EXPECT_EQ(log[1].request.function, 6);
  EXPECT_EQ(log[2].unit, 0u);
  EXPECT_EQ(log[2].request.function, 3);
  ASSERT_EQ(forUnit4.wait_for(seconds(0)), std::future_status::ready);
  EXPECT_TRUE(forUnit4.get().ok);
  EXPECT_EQ(site.devices[0].completed, 1);
  // Unit 1's own command waited for the end of its pass, not for the others'.
  EXPECT_EQ(log[4].unit, 0u);
  EXPECT_EQ(log[4].request.function, 6);
  EXPECT_EQ(log[5].unit, 1u);
  EXPECT_TRUE(forUnit1.get().ok);
  // Outside a round a command goes out at once.
  auto now = site.scheduler.Post(2, [&] { site.devices[2].Write(3001, 250); });
  ASSERT_EQ(now.wait_for(seconds(0)), std::future_status::ready);
  EXPECT_EQ(site.line.log.back().unit, 2u);
}

// A command whose own call posts another, outside a round: the thread that
// delivers the first delivers the second after it, without waiting on itself.
TEST(SiteScheduler, ACommandMayPostAnotherFromItsOwnCall) {
  Site site(BackoffPolicy{});
  std::future<ExchangeOutcome> inner;
  auto outer = site.scheduler.Post(0, [&] {
    inner = site.scheduler.Post(1, [&] { site.devices[1].Write(3001, 240); });
    site.devices[0].Write(3001, 230);
  });
  ASSERT_EQ(outer.wait_for(seconds(0)), std::future_status::ready);
  ASSERT_EQ(inner.wait_for(seconds(0)), std::future_status::ready);
  EXPECT_TRUE(outer.get().ok);
  EXPECT_TRUE(inner.get().ok);
  ASSERT_EQ(site.line.log.size(), 2u);
  EXPECT_EQ(site.line.log[0].unit, 0u);
  EXPECT_EQ(site.line.log[1].unit, 1u);
}

// A listener that throws ends its round; the scheduler is not left in it,
// so a later command goes out at once.
TEST(SiteScheduler, ARoundThatThrowsLeavesTheLineFree) {
  Site site(BackoffPolicy{});
  EXPECT_THROW(site.scheduler.RunRound({}, [](const SiteScheduler::Turn&) {
    throw std::runtime_error("listener");
  }),
               std::runtime_error);
  auto command = site.scheduler.Post(1, [&] { site.devices[1].Write(3001, 240); });
  ASSERT_EQ(command.wait_for(seconds(0)), std::future_status::ready);
  EXPECT_TRUE(command.get().ok);
}

// While a round waits for a backed-off unit nothing is on the line: a
// command posted meanwhile goes out then, not after the wait.
TEST(SiteScheduler, ACommandPostedWhileARoundWaitsGoesOutAtOnce) {
  Site site(BackoffPolicy{}, 2);
  site.line.behaviour = [](std::size_t unit, TimePoint) {
    return unit == 1 ? Behaviour::Silent : Behaviour::Answer;
  };
  site.scheduler.RunRound({1}, {});  // unit 2 is lost and backed off
  const TimePoint lost = site.clock.now;
  std::future<ExchangeOutcome> command;
  site.clock.whileAsleep = [&] {
    command = site.scheduler.Post(0, [&] { site.devices[0].Write(3001, 240); });
  };
  site.scheduler.RunRound({1}, {});
  ASSERT_TRUE(command.valid());
  ASSERT_EQ(command.wait_for(seconds(0)), std::future_status::ready);
  const auto toUnit1 = site.line.To(0);
  ASSERT_EQ(toUnit1.size(), 1u);
  EXPECT_EQ(toUnit1[0].at, lost);  // before the round's wait was over
}

TEST(SiteScheduler, AStopEndsTheRoundWithoutAVerdictOnTheUnit) {
  Site site(BackoffPolicy{});
  bool stopped = false;
  // The stop comes while ac2's pass waits for its first reply.
  site.line.behaviour = [&](std::size_t unit, TimePoint) {
    if (unit == 1) stopped = true;
    return stopped ? Behaviour::Stopped : Behaviour::Answer;
  };
  std::vector<std::size_t> reported;
  site.scheduler.RunRound({}, [&](const SiteScheduler::Turn& t) { reported.push_back(t.unit); });
  EXPECT_EQ(reported, std::vector<std::size_t>{0});
  const UnitHealth& health = site.scheduler.Units()[1].health;
  EXPECT_TRUE(health.Online());
  EXPECT_TRUE(health.Due(site.clock.Now()));
  EXPECT_TRUE(site.line.To(2).empty());
  EXPECT_TRUE(site.line.To(3).empty());
}
