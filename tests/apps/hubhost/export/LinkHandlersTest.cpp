// The discovery and the commands as the connection drives them: connects,
// Home Assistant's status, command messages; a fake link in place of the
// broker and a site that only hands out its units and their snapshot.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeMqttLink.h"
#include "export/homeassistant/HomeAssistantDiscovery.h"
#include "export/commands/RemoteCommands.h"
#include "core/Site.h"
#include "core/output/EventLog.h"
#include "core/output/RunOutput.h"

namespace {

// The units and their snapshot; the devices, which these tests never write
// to, refuse to be reached; commands go through a scheduler of no unit.
class SnapshotSite : public SiteUnits, public SiteDevices, public SiteCommands {
 public:
  // A unit's index is its place in `names`, so with {"ac1", "ac2"} unit 0 is ac1 and unit 1 is
  // ac2. The rest of each UnitConfig keeps its defaults.
  explicit SnapshotSite(std::vector<std::string> names) {
    for (std::string& name : names) {
      UnitConfig unit;
      unit.name = std::move(name);
      units_.push_back(std::move(unit));
    }
  }

  // One snapshot shared by every unit. Tests change it in place between passes, and the device
  // hands out its address, so a change is seen without further steps.
  Json::Value snapshot{Json::objectValue};

  // SiteUnits
  std::size_t UnitCount() const override { return units_.size(); }
  const UnitConfig& Config(std::size_t unit) const override { return units_.at(unit); }
  Json::Value Snapshot(std::size_t) override { return snapshot; }
  // Throwing makes a test fail visibly if the code under test starts using a part of the site that
  // this fake does not model.
  std::vector<std::size_t> UnitsOf(const std::string&) const override { throw Unused(); }
  std::string SnapshotText(std::size_t) override { throw Unused(); }

  // SiteDevices: every unit's device hands out `snapshot` where it lies
  // (code 803); what these tests never reach refuses.
  VDeviceInterface& Device(std::size_t) override { return device_; }
  SPModbus& Modbus(std::size_t) override { throw Unused(); }
  const Provider& DeviceProvider() const override { throw Unused(); }
  void InDictionaryFolder(const std::function<void()>&) override { throw Unused(); }

  // SiteCommands
  std::future<ExchangeOutcome> Post(std::size_t unit, std::function<void()> call) override {
    return scheduler.Post(unit, std::move(call));
  }

  // What a pass hands its listeners besides the units.
  SteadySiteClock clock;
  // Built from `clock`, and `output` further down from `events` and `lines`. Members are
  // constructed in the order of declaration, so this order has to stay.
  SiteScheduler scheduler{BackoffPolicy{}, clock};
  std::ostringstream lines;
  EventLog events{"", lines};
  RunOutput output{events, false, lines, {}};

 private:
  // Answers the one control code with a pointer to the site's snapshot, not with its JSON text.
  // The pointer is good for as long as the site lives.
  class SnapshotDevice : public VDeviceInterface {
   public:
    explicit SnapshotDevice(const Json::Value& snapshot) : snapshot_(snapshot) {}
    int LoadFromCache(const unsigned char*, int) override { throw Unused(); }
    int DeviceIoControl(int code, const void*, int, void* out, int outLen, int& outUsed) override {
      if (code != 803) throw Unused();
      const Json::Value* address = &snapshot_;
      // Set before the length check, so a caller whose buffer is too small still learns the size
      // needed, 8 bytes where pointers have 64 bits.
      outUsed = static_cast<int>(sizeof address);
      if (outLen < outUsed) return -1;
      // Copied as bytes, because `out` is a plain buffer with no promise of being aligned for a
      // pointer.
      std::memcpy(out, &address, sizeof address);
      return 0;
    }

   private:
    const Json::Value& snapshot_;
  };

  static std::logic_error Unused() { return std::logic_error("not part of these tests"); }
  std::vector<UnitConfig> units_;
  // Keeps a reference to `snapshot`, which is declared above and therefore already constructed.
  SnapshotDevice device_{snapshot};
};

// The retain flag, correlation and response topic keep their defaults, which stands for a live
// message; tests that need them set them afterwards.
MqttMessage Message(const std::string& topic, const std::string& payload) {
  MqttMessage message;
  message.topic = topic;
  message.payload = payload;
  return message;
}

// Hands `listener` one completed pass of `unit`.
void CompletePass(PassListener& listener, SnapshotSite& site, std::size_t unit) {
  // A default outcome counts as a success, and Change::None says that the unit's health is as
  // before. OnPass is called directly, so its effects are there when this returns.
  const SiteScheduler::Turn turn{unit, ExchangeOutcome{}, UnitHealth::Change::None,
                                 std::chrono::milliseconds(1)};
  const PassReports reports;
  listener.OnPass(PassDone{site, site.scheduler, site.clock, site.output, unit, 1, turn, reports});
}

// Hands `listener` the failed pass, unanswered, in which `unit` was lost.
void LosingPass(PassListener& listener, SnapshotSite& site, std::size_t unit) {
  ExchangeOutcome silence;
  // A failed exchange alone is not what marks the unit as lost: the turn below also carries
  // Change::Lost.
  silence.ok = false;
  silence.silent = true;
  silence.reason = "timeout";
  const SiteScheduler::Turn turn{unit, silence, UnitHealth::Change::Lost,
                                 std::chrono::milliseconds(1)};
  const PassReports reports;
  listener.OnPass(PassDone{site, site.scheduler, site.clock, site.output, unit, 1, turn, reports});
}

std::size_t CountUnder(const std::vector<MqttMessage>& messages, const std::string& prefix) {
  std::size_t count = 0;
  // rfind from position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the topic. The bool adds 1 or 0.
  for (const MqttMessage& message : messages) count += message.topic.rfind(prefix, 0) == 0;
  return count;
}

class DiscoveryOnTheLink : public ::testing::Test {
 protected:
  DiscoveryOnTheLink() : site_({"ac1", "ac2"}) {
    // One number and one alarm give a sensor and a binary sensor; the switch comes on top although
    // the snapshot has no member for it. kEntities depends on these two lines.
    site_.snapshot["回风温度"] = 24.5;
    site_.snapshot["AlertArray"]["火灾告警"] = false;
    // The unit's name is left out: the pattern holds what the units share, and the names come from
    // the list given beside it, in the same order as the site's.
    DiscoveryUnit pattern;
    pattern.discoveryPrefix = "ha";
    pattern.base = "tavik/plant";
    pattern.site = "plant";
    discovery_ = std::make_unique<HomeAssistantDiscovery>(link_, pattern,
                                                          std::vector<std::string>{"ac1", "ac2"}, 1);
  }

  FakeMqttLink link_;
  SnapshotSite site_;
  // Declared last and so destroyed first, before the link and the site it works with.
  std::unique_ptr<HomeAssistantDiscovery> discovery_;
};

// A sensor, a binary sensor and the switch a unit.
constexpr std::size_t kEntities = 3;

TEST_F(DiscoveryOnTheLink, SentAtTheFirstPassAndAgainOnEveryConnect) {
  // The subscriptions are made in the constructor, before any connect. Each + stands for one topic
  // level: component, node id and object id.
  EXPECT_EQ(link_.subscribed, (std::vector<std::string>{"ha/status", "ha/+/+/+/config"}));
  link_.Connect();
  EXPECT_TRUE(link_.Published().empty()) << "nothing is known before a pass";
  CompletePass(*discovery_, site_, 0);
  CompletePass(*discovery_, site_, 0);
  EXPECT_EQ(CountUnder(link_.Published(), "ha/"), kEntities) << "once a unit, not every pass";
  link_.Forget();
  CompletePass(*discovery_, site_, 1);
  // A second connect without a loss in between plays the reconnect: units that have had a pass are
  // announced again.
  link_.Connect();
  // The second unit at its first pass, then both units at the connect.
  EXPECT_EQ(CountUnder(link_.Published(), "ha/sensor/tavik_plant_ac1/"), 1u);
  EXPECT_EQ(CountUnder(link_.Published(), "ha/sensor/tavik_plant_ac2/"), 2u);
  // Three for ac2's first pass and two times three at the connect make nine.
  EXPECT_EQ(CountUnder(link_.Published(), "ha/"), 3 * kEntities);
  for (const MqttMessage& message : link_.Published()) EXPECT_TRUE(message.retain);
}

TEST_F(DiscoveryOnTheLink, ThisSitesRetainedDiscoveryNotAnnouncedIsCleared) {
  link_.Connect();
  // The bridge topic in the payload names the site that announced the entity. It is one of two
  // marks looked at; the node id in the topic is the other.
  const std::string ours = R"({"availability":[{"topic":"tavik/plant/bridge"}]})";
  const auto retained = [](const std::string& topic, const std::string& payload) {
    MqttMessage message = Message(topic, payload);
    message.retain = true;
    return message;
  };
  link_.Deliver(retained("ha/sensor/tavik_plant_gone/point_1/config", ours));
  // ac1 belongs to the site but has not announced yet, so whether point_old is still in use cannot
  // be told before its first pass.
  link_.Deliver(retained("ha/sensor/tavik_plant_ac1/point_old/config", ours));
  link_.Deliver(retained("ha/sensor/tavik_other_gone/point_1/config",
                         R"({"availability":[{"topic":"tavik/other/bridge"}]})"));
  link_.Deliver(Message("ha/sensor/tavik_plant_gone/point_2/config", ours));  // live, not retained
  // The payload fits this site but the node id does not, so the payload alone is not enough to
  // have a topic cleared.
  link_.Deliver(retained("ha/sensor/zigbee_x/point_1/config", ours));
  // A unit no longer in the site at once; a unit's own once it announced.
  ASSERT_EQ(link_.Published().size(), 1u);
  EXPECT_EQ(link_.Published()[0].topic, "ha/sensor/tavik_plant_gone/point_1/config");
  CompletePass(*discovery_, site_, 0);
  const std::vector<MqttMessage> sent = link_.Published();
  const auto cleared = [&](const std::string& topic) {
    return std::count_if(sent.begin(), sent.end(), [&](const MqttMessage& m) {
      // A retained message with an empty payload is how MQTT removes the one the broker keeps;
      // without the retain flag the old one would stay.
      return m.topic == topic && m.payload.empty() && m.retain;
    });
  };
  EXPECT_EQ(cleared("ha/sensor/tavik_plant_ac1/point_old/config"), 1);
  // Two clearings and ac1's three entities: five messages.
  EXPECT_EQ(sent.size(), 2 + kEntities);
  // What it announces comes back retained (Retain-As-Published): it stays.
  link_.Forget();
  // `sent` is a copy, so Forget leaves it whole. It includes the two empty clearings, whose echo
  // must not start another round either.
  for (const MqttMessage& message : sent) link_.Deliver(retained(message.topic, message.payload));
  EXPECT_TRUE(link_.Published().empty());
}

TEST_F(DiscoveryOnTheLink, HomeAssistantOnlineAsksForItAgain) {
  CompletePass(*discovery_, site_, 0);
  link_.Connect();
  link_.Forget();
  // Right topic with the wrong text, then the right text on a foreign topic: both have to fit.
  link_.Deliver(Message("ha/status", "offline"));
  link_.Deliver(Message("other/status", "online"));
  EXPECT_TRUE(link_.Published().empty());
  link_.Deliver(Message("ha/status", "online"));
  // Only ac1 has had a pass, so three messages and not six.
  EXPECT_EQ(CountUnder(link_.Published(), "ha/"), kEntities);
}

TEST_F(DiscoveryOnTheLink, NothingIsKeptWhileTheBrokerIsAway) {
  CompletePass(*discovery_, site_, 0);
  EXPECT_TRUE(link_.Published().empty());
  link_.Connect();
  // The pass before the connect was not queued, as the fake refuses to publish while away. The
  // connect sends the entities once; a queue replayed beside it would give six.
  EXPECT_EQ(CountUnder(link_.Published(), "ha/"), kEntities);
}

class CommandsOnTheLink : public ::testing::Test {
 protected:
  CommandsOnTheLink() : site_({"ac1", "ac2"}) {
    // Set directly instead of through Connect(), so no connect handler runs; without it Publish
    // would drop the answers the tests read.
    link_.connected = true;
    RemoteCommands::Settings settings;
    settings.base = "tavik/plant";
    // The one fake site is passed three times, once for each interface it implements.
    commands_ = std::make_unique<RemoteCommands>(link_, site_, site_, site_, settings);
  }

  FakeMqttLink link_;
  SnapshotSite site_;
  std::unique_ptr<RemoteCommands> commands_;
};

TEST_F(CommandsOnTheLink, SubscribesEachUnitsCommandTopics) {
  for (const char* topic : {"tavik/plant/ac1/set", "tavik/plant/ac2/climate/mode/set",
                            "tavik/plant/ac2/climate/temperature/set"}) {
    // Already there after construction, with no connect needed. The three topics are a sample
    // across both units and not the full list.
    EXPECT_NE(std::find(link_.subscribed.begin(), link_.subscribed.end(), topic),
              link_.subscribed.end())
        << topic;
  }
}

TEST_F(CommandsOnTheLink, ARefusedCommandIsAnsweredWithItsCorrelationAndResponseTopic) {
  MqttMessage asked = Message("tavik/plant/ac2/set", R"({"id":"q","control":"801:"})");
  asked.correlation = "c0ffee";
  asked.responseTopic = "caller/reply";
  link_.Deliver(asked);
  const std::vector<MqttMessage> answers = link_.Published();
  // Answers go to the unit's result topic first and then to the topic the caller named. Fatal,
  // because both are indexed below.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].topic, "tavik/plant/ac2/result");
  EXPECT_EQ(answers[1].topic, "caller/reply");
  for (const MqttMessage& answer : answers) {
    EXPECT_EQ(answer.correlation, "c0ffee");
    EXPECT_FALSE(answer.retain);
    // The members are written in alphabetical order, so the error opens the payload and id and ok
    // close it; the two text searches rely on that.
    EXPECT_EQ(answer.payload.rfind(R"({"error":"code 801 is not taken here)", 0), 0u) << answer.payload;
    EXPECT_NE(answer.payload.find(R"("id":"q","ok":false})"), std::string::npos) << answer.payload;
  }
}

TEST_F(CommandsOnTheLink, SetPointsWaitForAPassToKnowTheUnitsRange) {
  link_.Deliver(Message("tavik/plant/ac1/climate/temperature/set", "22"));
  // Read right after Deliver: the refusal is published within the message handler, without waiting
  // for an exchange with the unit.
  ASSERT_EQ(link_.Published().size(), 1u);
  EXPECT_NE(link_.Published()[0].payload.find("not known yet"), std::string::npos);
  link_.Forget();
  site_.snapshot["温度设定最小值"] = 18.0;
  site_.snapshot["温度设定最大值"] = 32.0;
  // The range reaches the commands with a completed pass. After this one 33 is refused for lying
  // above 32, no longer for want of a known range.
  CompletePass(*commands_, site_, 0);
  link_.Deliver(Message("tavik/plant/ac1/climate/temperature/set", "33"));
  ASSERT_EQ(link_.Published().size(), 1u);
  EXPECT_NE(link_.Published()[0].payload.find("out of the unit's range 18 to 32"), std::string::npos)
      << link_.Published()[0].payload;
}

// Each command written to a lost unit would hold the line for its timeout
// and retries: it is answered at once, and nothing reaches the device (the
// site's Device() would throw on the writing thread).
TEST_F(CommandsOnTheLink, ALostUnitsCommandsAreRefusedAtOnce) {
  // Index 1 is ac2, the unit both commands below are addressed to.
  LosingPass(*commands_, site_, 1);
  link_.Deliver(Message("tavik/plant/ac2/set", R"({"id":"w","control":"320:140800300010"})"));
  link_.Deliver(Message("tavik/plant/ac2/climate/mode/set", "cool"));
  const std::vector<MqttMessage> answers = link_.Published();
  // One answer each, since neither command names a response topic.
  ASSERT_EQ(answers.size(), 2u);
  for (const MqttMessage& answer : answers) {
    EXPECT_EQ(answer.topic, "tavik/plant/ac2/result");
    // The text goes on with the time of the loss; only the first digits of the year are matched,
    // so the test does not depend on the clock.
    EXPECT_NE(answer.payload.find(R"("error":"the unit is not answering (lost since 20)"),
              std::string::npos)
        << answer.payload;
    EXPECT_NE(answer.payload.find(R"("ok":false)"), std::string::npos) << answer.payload;
  }
  // Only the first command carried an id to be returned; the climate topic takes a bare word.
  EXPECT_NE(answers[0].payload.find(R"("id":"w")"), std::string::npos) << answers[0].payload;
}

TEST_F(CommandsOnTheLink, RetainedAndForeignMessagesAreNoCommands) {
  // "bad" is no valid command, so taking it as one would bring a refusal. Silence therefore shows
  // that the message was passed over, not that it was carried out.
  MqttMessage retained = Message("tavik/plant/ac1/climate/mode/set", "bad");
  retained.retain = true;
  // A broker hands out a retained message again at each new subscription, so obeying it would
  // repeat an old command after every reconnect.
  link_.Deliver(retained);
  // ac3 is not a unit of this site, and the result topic after it carries answers, not commands.
  link_.Deliver(Message("tavik/plant/ac3/set", "bad"));
  link_.Deliver(Message("tavik/plant/ac1/result", "bad"));
  EXPECT_TRUE(link_.Published().empty());
}

}  // namespace
