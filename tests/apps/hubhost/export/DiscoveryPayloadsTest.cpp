/*
 * Checks the Home Assistant discovery messages built from one unit's snapshot, and the class, unit
 * and category that a point's label alone decides. SmallSnapshot and Unit supply the two inputs of
 * DiscoveryMessages; the tests then match the topics directly and read the payloads through
 * Parsed, or through EntityNamed when one entity is wanted. The later tests call the id functions
 * and PointClassOf on their own, since the messages rest on both. No broker and no shared state is
 * involved, so the tests can run in any order.
 */
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "export/homeassistant/DiscoveryPayloads.h"
#include "export/homeassistant/PointClasses.h"
#include "support/PointFixture.h"

namespace {

// A few members of a unit's snapshot as the plug-in gives them: analog
// points, texts, the alarm array.
Json::Value SmallSnapshot() {
  // Eight numbers, two alarms and two texts: the entity count in the first test is derived from
  // this, so a member added here changes it.
  const std::string text = R"({
    "AlertArray": {"火灾告警": false, "回风高温报警": true},
    "回风温度": 24.5, "回风湿度": 45.0, "吸气压力": 8.5, "吸气过热度": 5.1,
    "设定温度": 25.0, "温度设定最小值": 18.0, "温度设定最大值": 32.0,
    "压缩机子模式": 1, "开关机设置": "开机", "更新时间": "2026-12-16 15:15:23"})";
  Json::Value snapshot;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
  // parse error the caller still gets a value and goes on.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &snapshot, &errors)) << errors;
  return snapshot;
}

// The site's name holds a dot on purpose: topics keep it as plant.a, while node ids, which may not
// hold one, show it as plant-_a.
DiscoveryUnit Unit(bool commands) {
  DiscoveryUnit unit;
  unit.discoveryPrefix = "homeassistant";
  unit.base = "tavik/plant.a";
  unit.site = "plant.a";
  unit.unit = "ac1";
  unit.version = "1.0.0";
  unit.commands = commands;
  return unit;
}

Json::Value Parsed(const MqttMessage& message) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments, duplicate keys and anything after the closing brace, which the
  // default reader would let through, so a payload is held to plain JSON.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(message.payload.data(), message.payload.data() + message.payload.size(),
                            &value, &errors))
      << message.topic << ": " << errors;
  return value;
}

// The entity of `component` whose name is `name` (null: the climate's).
Json::Value EntityNamed(const std::vector<MqttMessage>& messages, const std::string& component,
                        const Json::Value& name) {
  for (const MqttMessage& message : messages) {
    // The slashes on both sides keep "sensor" from matching a "binary_sensor" topic.
    if (message.topic.find("/" + component + "/") == std::string::npos) continue;
    const Json::Value entity = Parsed(message);
    // The entity is const, so a missing name reads as null too: a null `name` finds an entity
    // whose name is null or absent.
    if (entity["name"] == name) return entity;
  }
  // The failure is recorded without stopping the test. The null value returned yields empty
  // strings and zeros, so the caller's own expectations fail as well instead of crashing.
  ADD_FAILURE() << "no " << component << " named " << name.toStyledString();
  return Json::Value();
}

TEST(DiscoveryPayloads, EveryEntityCarriesWhatHomeAssistantNeeds) {
  for (const bool commands : {false, true}) {
    SCOPED_TRACE(commands ? "with commands" : "without commands");
    const std::vector<MqttMessage> messages = DiscoveryMessages(Unit(commands), SmallSnapshot(), 1);
    // 8 numbers, 2 alarms, the climate entity or the switch; texts are no sensors.
    ASSERT_EQ(messages.size(), 11u);
    // Group 1 is the component and picks the branch below. regex_match has to cover the whole
    // topic, so an extra level or a character outside the class in the object id fails.
    const std::regex topic(
        "homeassistant/(sensor|binary_sensor|climate)/tavik_plant-_a_ac1/[A-Za-z0-9_-]+/config");
    // Filled anew for each of the two modes: ids have to differ within one list, not between the
    // lists with and without commands.
    std::set<std::string> uniqueIds;
    for (const MqttMessage& message : messages) {
      SCOPED_TRACE(message.topic);
      std::smatch match;
      // Fatal, because match[1] is read further down.
      ASSERT_TRUE(std::regex_match(message.topic, match, topic));
      EXPECT_TRUE(message.retain);
      EXPECT_EQ(message.qos, 1);
      const Json::Value entity = Parsed(message);
      EXPECT_TRUE(uniqueIds.insert(entity["unique_id"].asString()).second);
      EXPECT_EQ(entity["device"]["identifiers"][0].asString(), "tavik_plant-_a_ac1");
      EXPECT_TRUE(entity["device"]["name"].isString());
      EXPECT_EQ(entity["origin"]["name"].asString(), "hubhost");
      // With "all", Home Assistant shows the entity as available only while both topics say so:
      // the bridge's and the unit's own.
      EXPECT_EQ(entity["availability_mode"].asString(), "all");
      ASSERT_EQ(entity["availability"].size(), 2u);
      EXPECT_EQ(entity["availability"][0]["topic"].asString(), "tavik/plant.a/bridge");
      EXPECT_EQ(entity["availability"][1]["topic"].asString(), "tavik/plant.a/ac1/availability");
      const std::string component = match[1];
      if (component == "sensor") {
        EXPECT_EQ(entity["state_topic"].asString(), "tavik/plant.a/ac1/state");
        EXPECT_TRUE(entity["value_template"].isString());
      } else if (component == "binary_sensor" && entity["name"] == "开关机设置") {
        // The on/off setting is a read-only binary sensor only without commands; with them the
        // climate entity takes its place, which keeps the count at 11 in both modes.
        EXPECT_FALSE(commands);
        EXPECT_EQ(entity["state_topic"].asString(), "tavik/plant.a/ac1/state");
        EXPECT_EQ(entity["device_class"].asString(), "power");
      } else if (component == "binary_sensor") {
        EXPECT_EQ(entity["state_topic"].asString(), "tavik/plant.a/ac1/alarms");
        EXPECT_EQ(entity["device_class"].asString(), "problem");
      } else {
        // The topic pattern admits three components, so what is left here is the climate entity.
        EXPECT_TRUE(commands);
        for (const char* member : {"mode_state_topic", "temperature_state_topic", "current_temperature_topic",
                                   "target_humidity_state_topic", "current_humidity_topic"}) {
          EXPECT_EQ(entity[member].asString(), "tavik/plant.a/ac1/state") << member;
        }
      }
    }
  }
}

TEST(DiscoveryPayloads, TemplatesReadMembersByTheirUtf8Labels) {
  const std::vector<MqttMessage> messages = DiscoveryMessages(Unit(true), SmallSnapshot(), 1);
  EXPECT_EQ(EntityNamed(messages, "sensor", "回风温度")["value_template"].asString(),
            "{{ value_json['回风温度'] }}");
  // The alarm topic lists standing alarms by label, possibly with a number behind. The template
  // strips that before comparing: "回风高温报警 (2)" becomes "回风高温报警" and gives ON. The doubled
  // backslashes are part of the payload, as Jinja unescapes its string literals once.
  EXPECT_EQ(EntityNamed(messages, "binary_sensor", "回风高温报警")["value_template"].asString(),
            R"x({{ 'ON' if '回风高温报警' in (value_json['standing'] | map('regex_replace', ' \\(\\d+\\)$', '') | list) else 'OFF' }})x");
  const Json::Value climate = EntityNamed(messages, "climate", Json::Value());
  EXPECT_EQ(climate["mode_state_template"].asString(),
            "{{ 'cool' if value_json['开关机设置'] == '开机' else 'off' }}");
  EXPECT_EQ(climate["temperature_state_template"].asString(), "{{ value_json['设定温度'] }}");
  EXPECT_EQ(climate["current_temperature_template"].asString(), "{{ value_json['回风温度'] }}");
  // The bounds are the snapshot's own 温度设定最小值 and 温度设定最大值, 18 and 32.
  EXPECT_EQ(climate["min_temp"].asDouble(), 18.0);
  EXPECT_EQ(climate["max_temp"].asDouble(), 32.0);
  // SmallSnapshot has no 设定湿度, yet the climate entity still names it: this template does not
  // depend on the member being present.
  EXPECT_EQ(climate["target_humidity_state_template"].asString(), "{{ value_json['设定湿度'] }}");
  // The step as written: one tenth, not the nearest double's digits.
  EXPECT_NE(messages.back().payload.find("\"temp_step\":0.1,"), std::string::npos);
}

TEST(DiscoveryPayloads, ALabelWithAQuoteStaysOneJinjaLiteral) {
  Json::Value snapshot(Json::objectValue);
  snapshot["it's"] = 1;
  const std::vector<MqttMessage> messages = DiscoveryMessages(Unit(false), snapshot, 0);
  // In the payload's template the quote is preceded by one backslash; unescaped, it would end the
  // literal after "it" and leave a template Jinja cannot parse.
  EXPECT_EQ(EntityNamed(messages, "sensor", "it's")["value_template"].asString(),
            "{{ value_json['it\\'s'] }}");
}

TEST(DiscoveryPayloads, CommandTopicsOnlyWhenCommandsAreTaken) {
  // Without commands no entity offers a control that would do nothing.
  for (const MqttMessage& message : DiscoveryMessages(Unit(false), SmallSnapshot(), 1)) {
    // The bare ending also matches the longer keys, such as mode_command_topic and
    // temperature_command_topic.
    EXPECT_EQ(message.payload.find("command_topic"), std::string::npos) << message.topic;
    EXPECT_EQ(message.topic.find("/climate/"), std::string::npos) << message.topic;
  }
  const Json::Value on =
      EntityNamed(DiscoveryMessages(Unit(true), SmallSnapshot(), 1), "climate", Json::Value());
  EXPECT_EQ(on["mode_command_topic"].asString(), "tavik/plant.a/ac1/climate/mode/set");
  EXPECT_EQ(on["temperature_command_topic"].asString(),
            "tavik/plant.a/ac1/climate/temperature/set");
  EXPECT_EQ(on["target_humidity_command_topic"].asString(), "tavik/plant.a/ac1/climate/humidity/set");
}

TEST(DiscoveryPayloads, LimitsAndSetPointBoundsAreDiagnostic) {
  const std::vector<MqttMessage> messages = DiscoveryMessages(Unit(false), SmallSnapshot(), 1);
  EXPECT_EQ(EntityNamed(messages, "sensor", "温度设定最小值")["entity_category"].asString(), "diagnostic");
  EXPECT_EQ(EntityNamed(messages, "sensor", "温度设定最小值")["device_class"].asString(), "temperature");
  // A point without a category leaves the key out rather than sending an empty string.
  EXPECT_FALSE(EntityNamed(messages, "sensor", "回风温度").isMember("entity_category"));
}

TEST(DiscoveryPayloads, ObjectIdsAreAsciiAndKeptWhateverElseTheSnapshotHolds) {
  const std::string id = LabelObjectId("point", "回风温度");
  // The label's UTF-8 bytes cannot stand in a discovery topic, so the id is a prefix and eight hex
  // digits derived from the label.
  EXPECT_TRUE(std::regex_match(id, std::regex("point_[0-9a-f]{8}")));
  Json::Value fewer(Json::objectValue);
  fewer["回风温度"] = 20;
  const Json::Value alone = EntityNamed(DiscoveryMessages(Unit(false), fewer, 1), "sensor", "回风温度");
  const Json::Value among =
      EntityNamed(DiscoveryMessages(Unit(false), SmallSnapshot(), 1), "sensor", "回风温度");
  // Home Assistant recognises an entity by its unique_id. Were it to depend on the other members,
  // a snapshot with one point more or less would turn known entities into new ones.
  EXPECT_EQ(alone["unique_id"], among["unique_id"]);
  EXPECT_EQ(among["unique_id"].asString(), "tavik_plant-_a_ac1_" + id);
}

// Unit names that differ only where '.', '_' and '-' stand must give
// distinct devices, or one unit's discovery overwrites the other's.
TEST(DiscoveryPayloads, DistinctUnitNamesGiveDistinctNodeIds) {
  // Chosen so that a simple replacement collides: a dot is written as "-_", so if '-' were passed
  // through unchanged, "a.b" and "a-_b" would both become "a-_b".
  const std::vector<std::string> names = {"a.b", "a_b", "a-b", "a__b", "a-_b", "a--b",
                                          "a._b", "a.-b", "a-.b", "a..b", "ab", "a_.b"};
  std::set<std::string> ids;
  for (const std::string& name : names) {
    const std::string id = DiscoveryNodeId("site", name);
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9_-]+"))) << id;
    EXPECT_TRUE(ids.insert(id).second) << name << " shares " << id;
  }
  // Single underscores between plain characters stay as they are, so ordinary names remain
  // readable in the id.
  EXPECT_EQ(DiscoveryNodeId("north_2", "ac_1"), "tavik_north_2_ac_1");
}

TEST(DiscoveryPayloads, NothingBeforeAPassCompleted) {
  // A null snapshot means no pass has completed yet, and gives no message at all, not even the
  // on/off entity.
  EXPECT_TRUE(DiscoveryMessages(Unit(false), Json::Value(), 1).empty());
}

TEST(PointClasses, LabelsGiveTheirClassAndUnit) {
  struct Case {
    const char* label;
    const char* deviceClass;
    const char* unit;
    const char* stateClass;
    // Empty for ordinary readings, so only the limits and set-point bounds in the table have to
    // name it.
    const char* category = "";
  };
  // Several labels contain a quantity's word without being that quantity: 温度需求 holds 温度 but has
  // neither class nor unit, and 除湿温度补偿 gets nothing at all. A new rule that searches for a word
  // has to leave these rows as they are.
  const Case cases[] = {
      {"回风温度", "temperature", "°C", "measurement"},
      {"当前控制温度", "temperature", "°C", "measurement"},
      {"回风湿度", "humidity", "%", "measurement"},
      {"吸气压力", "pressure", "bar", "measurement"},
      // Temperature differences: a class would make them absolute.
      {"吸气过热度", "", "K", "measurement"},
      {"过冷度", "", "K", "measurement"},
      {"除湿温度补偿", "", "", ""},
      {"回风高温报警限值", "temperature", "°C", "measurement", "diagnostic"},
      {"回风低湿报警限值", "humidity", "%", "measurement", "diagnostic"},
      {"温度设定最大值", "temperature", "°C", "measurement", "diagnostic"},
      {"湿度设定最小值", "humidity", "%", "measurement", "diagnostic"},
      {"温度需求", "", "", "measurement"},
      {"压缩机电流", "current", "A", "measurement"},
      {"压缩机直流母线电压", "voltage", "V", "measurement"},
      {"压缩机实际转速", "", "rpm", "measurement"},
      {"总耗电量", "energy", "kWh", "total_increasing"},
      {"内风机输出%", "", "%", "measurement"},
      {"制冷模式", "", "", ""},
      {"实时时钟-年", "", "", ""},
      {"电子膨胀阀开度", "", "", "measurement"},
  };
  for (const Case& c : cases) {
    const PointClass point = PointClassOf(c.label);
    EXPECT_EQ(point.deviceClass, c.deviceClass) << c.label;
    EXPECT_EQ(point.unit, c.unit) << c.label;
    EXPECT_EQ(point.stateClass, c.stateClass) << c.label;
    EXPECT_EQ(point.category, c.category) << c.label;
  }
}

// A point the unit gives as a flag (a bit, 0 or 1) is announced as the
// mode flags are: a device class, a unit or a state class would show its
// 1 as a quantity (1 K) and graph it as one.
TEST(PointClasses, FlagsAreNoQuantities) {
  for (const point_fixture::Point& point : point_fixture::kPoints) {
    // The std::string makes this a comparison of text, not of pointers.
    if (std::string(point.conversion) != "flag") continue;
    const PointClass announced = PointClassOf(point.label);
    EXPECT_EQ(announced.deviceClass, "") << point.label;
    EXPECT_EQ(announced.unit, "") << point.label;
    EXPECT_EQ(announced.stateClass, "") << point.label;
  }
}

}  // namespace
