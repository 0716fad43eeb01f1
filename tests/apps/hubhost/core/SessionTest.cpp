// The session on the loaded plug-in and two simulated units: the passes
// and records reach the listeners in the order added, a removed listener hears no
// more, a listener a step adds hears that step's passes, the end of the
// run asks every listener, and steps find their units by name.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Options.h"
#include "core/PassListener.h"
#include "core/Session.h"
#include "core/Transports.h"
#include "core/output/EventLog.h"
#include "core/output/RunOutput.h"
#include "core/plugin/PluginLibrary.h"
#include "support/TempWorkDir.h"

namespace {

// Writes "TAG:NAME#INDEX" for each pass it hears, "TAG:record/UNIT" for each
// record (by the unit's index), "TAG:end" at the run's end.
class LoggingListener : public PassListener {
 public:
  LoggingListener(std::string tag, std::vector<std::string>& log, bool endsWell = true)
      : tag_(std::move(tag)), log_(log), endsWell_(endsWell) {}

  void OnPass(const PassDone& pass) override {
    EXPECT_TRUE(pass.turn.outcome.ok);
    log_.push_back(tag_ + ":" + pass.site.Config(pass.unit).name + "#" + std::to_string(pass.index));
  }
  void OnRecord(std::size_t unit, const unsigned char*, unsigned length) override {
    EXPECT_GT(length, 0u);
    log_.push_back(tag_ + ":record/" + std::to_string(unit));
  }
  bool OnRunEnd() override {
    log_.push_back(tag_ + ":end");
    return endsWell_;
  }

 private:
  const std::string tag_;
  std::vector<std::string>& log_;
  const bool endsWell_;
};

// A round of the units it is for.
class RoundStep : public Step {
 public:
  explicit RoundStep(std::string unit = "") : Step("round", std::move(unit)) {}
  bool Run(Site& site) override { return site.RunRound(site.UnitsOf(Unit())); }
};

// A round with a listener of its own for its length, as the watch screen
// has one: added when the step starts, removed when it ends.
class ListeningStep : public Step {
 public:
  explicit ListeningStep(PassListener& listener) : Step("listening", ""), listener_(listener) {}
  bool Run(Site& site) override {
    site.AddListener(listener_);
    const bool ok = site.RunRound(site.UnitsOf(""));
    site.RemoveListener(listener_);
    return ok;
  }

 private:
  PassListener& listener_;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    for (const char* name : {"ac1", "ac2"}) {
      UnitConfig unit;
      unit.name = name;
      options.site.units.push_back(unit);
    }
    output = std::make_unique<RunOutput>(events, false, human, options.site.UnitNames());
    session = std::make_unique<Session>(options, plugin, MakeTransportFactory(options), *output);
  }

  // The dictionary is looked for in the working folder: none, no alarms.
  TempWorkDir dir;
  PluginLibrary plugin{TAVIK_PLUGIN_PATH};
  Options options;
  EventLog events{"", std::cout};
  std::ostringstream human;
  std::unique_ptr<RunOutput> output;
  std::unique_ptr<Session> session;  // before the plug-in goes
  std::vector<std::string> log;
};

}  // namespace

TEST_F(SessionTest, ListenersHearEachPassInTheOrderAddedUntilRemoved) {
  LoggingListener first("first", log);
  LoggingListener second("second", log);
  session->AddListener(first);
  session->AddListener(second);
  EXPECT_TRUE(session->RunRound(session->UnitsOf("")));
  session->RemoveListener(first);
  EXPECT_TRUE(session->RunRound(session->UnitsOf("ac2")));
  session->RemoveListener(first);  // a second time: nothing
  // A unit's record reaches the listeners before its pass.
  EXPECT_EQ(log, (std::vector<std::string>{"first:record/0", "second:record/0", "first:ac1#1", "second:ac1#1",
                                           "first:record/1", "second:record/1", "first:ac2#1", "second:ac2#1",
                                           "second:record/1", "second:ac2#2"}));
}

TEST_F(SessionTest, AStepsOwnListenerHearsThatStepsPassesOnly) {
  LoggingListener lasting("lasting", log);
  LoggingListener during("during", log);
  session->AddListener(lasting);
  const std::vector<std::shared_ptr<Step>> steps = {std::make_shared<ListeningStep>(during),
                                                    std::make_shared<RoundStep>("ac1")};
  EXPECT_EQ(session->Run(steps), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"lasting:record/0", "during:record/0", "lasting:ac1#1", "during:ac1#1",
                                           "lasting:record/1", "during:record/1", "lasting:ac2#1", "during:ac2#1",
                                           "lasting:record/0", "lasting:ac1#2", "lasting:end"}));
}

TEST_F(SessionTest, TheRunEndsWithEveryListenerAndFailsWhenOneDid) {
  LoggingListener failing("failing", log, false);
  LoggingListener after("after", log);
  session->AddListener(failing);
  session->AddListener(after);
  EXPECT_EQ(session->Run({}), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"failing:end", "after:end"}));
}

TEST_F(SessionTest, UnitsByName) {
  EXPECT_EQ(session->UnitCount(), 2u);
  EXPECT_EQ(session->UnitsOf(""), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(session->UnitsOf("ac2"), std::vector<std::size_t>{1});
  EXPECT_EQ(session->UnitsOf("ac"), std::vector<std::size_t>{});
  EXPECT_EQ(session->Config(1).name, "ac2");
  EXPECT_EQ(&session->Config(0), &options.site.units[0]);
}
