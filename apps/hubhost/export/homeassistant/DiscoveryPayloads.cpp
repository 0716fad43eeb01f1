#include "export/homeassistant/DiscoveryPayloads.h"

#include <cstdint>
#include <cstdio>
#include <set>

#include <json/writer.h>

#include "export/homeassistant/PointClasses.h"

namespace {

// The label as a Jinja string literal in single quotes.
std::string QuotedLabel(const std::string& label) {
  std::string quoted = "'";
  for (const char c : label) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string MemberOf(const std::string& label) { return "value_json[" + QuotedLabel(label) + "]"; }

std::string CompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // 0.1 as 0.1, not as the seventeen digits of the double nearest it.
  builder["precision"] = 15;
  return Json::writeString(builder, value);
}

// What every entity of the unit shares: its device, the origin, and the
// availability of both the bridge and the unit.
class UnitEntities {
 public:
  UnitEntities(const DiscoveryUnit& unit, int qos)
      : unit_(unit), node_(DiscoveryNodeId(unit.site, unit.unit)), qos_(qos) {}

  Json::Value Entity(const std::string& objectId, const Json::Value& name) const {
    Json::Value entity(Json::objectValue);
    entity["name"] = name;
    entity["unique_id"] = node_ + "_" + objectId;
    Json::Value device(Json::objectValue);
    device["identifiers"].append(node_);
    device["name"] = unit_.site + " " + unit_.unit;
    device["model"] = "tavik";
    entity["device"] = device;
    Json::Value origin(Json::objectValue);
    origin["name"] = "hubhost";
    origin["sw_version"] = unit_.version;
    entity["origin"] = origin;
    Json::Value bridge(Json::objectValue);
    bridge["topic"] = unit_.base + "/bridge";
    Json::Value health(Json::objectValue);
    health["topic"] = UnitTopic("availability");
    entity["availability"].append(bridge);
    entity["availability"].append(health);
    entity["availability_mode"] = "all";
    if (!unit_.line.empty()) {
      entity["json_attributes_topic"] = UnitTopic("state");
      entity["json_attributes_template"] = "{{ {'line': value_json.line} | tojson }}";
    }
    entity["qos"] = qos_;
    return entity;
  }

  MqttMessage Message(const std::string& component, const std::string& objectId,
                      const Json::Value& entity) const {
    MqttMessage message;
    message.topic = unit_.discoveryPrefix + "/" + component + "/" + node_ + "/" + objectId + "/config";
    message.payload = CompactText(entity);
    message.qos = qos_;
    message.retain = true;
    return message;
  }

  std::string UnitTopic(const std::string& leaf) const {
    return unit_.base + "/" + unit_.unit + "/" + leaf;
  }

 private:
  const DiscoveryUnit& unit_;
  std::string node_;
  int qos_;
};

// A label's object id, made unique among those already given out: a
// second label with the same hash gets "_2" (the labels come in their
// sorted order, so the same labels get the same ids in every run).
std::string UniqueObjectId(const std::string& kind, const std::string& label,
                           std::set<std::string>& given) {
  const std::string first = LabelObjectId(kind, label);
  std::string id = first;
  for (int n = 2; !given.insert(id).second; ++n) id = first + "_" + std::to_string(n);
  return id;
}

MqttMessage SensorMessage(const UnitEntities& entities, const std::string& label,
                          std::set<std::string>& given) {
  const std::string objectId = UniqueObjectId("point", label, given);
  Json::Value entity = entities.Entity(objectId, label);
  entity["state_topic"] = entities.UnitTopic("state");
  entity["value_template"] = "{{ " + MemberOf(label) + " }}";
  const PointClass point = PointClassOf(label);
  if (!point.deviceClass.empty()) entity["device_class"] = point.deviceClass;
  if (!point.unit.empty()) entity["unit_of_measurement"] = point.unit;
  if (!point.stateClass.empty()) entity["state_class"] = point.stateClass;
  if (!point.category.empty()) entity["entity_category"] = point.category;
  return entities.Message("sensor", objectId, entity);
}

MqttMessage AlarmMessage(const UnitEntities& entities, const std::string& label,
                         std::set<std::string>& given) {
  const std::string objectId = UniqueObjectId("alarm", label, given);
  Json::Value entity = entities.Entity(objectId, label);
  entity["state_topic"] = entities.UnitTopic("alarms");
  // The standing alarms are named "LABEL (SIGNAL ID)": the id is cut off
  // before the label is looked for.
  entity["value_template"] = "{{ 'ON' if " + QuotedLabel(label) +
                             R"x( in (value_json['standing'] | map('regex_replace', ' \\(\\d+\\)$', '') | list) else 'OFF' }})x";
  entity["payload_on"] = "ON";
  entity["payload_off"] = "OFF";
  entity["device_class"] = "problem";
  return entities.Message("binary_sensor", objectId, entity);
}

double NumberOr(const Json::Value& snapshot, const char* label, double otherwise) {
  const Json::Value& value = snapshot[label];
  return value.isNumeric() ? value.asDouble() : otherwise;
}

// With commands: the unit's climate entity, its mode, temperature and
// humidity set points read from what the unit reported, never from what was
// asked.
MqttMessage ClimateMessage(const UnitEntities& entities, const Json::Value& snapshot) {
  using namespace snapshot_labels;
  const std::string objectId = "climate";
  // No name of its own: the entity takes the device's.
  Json::Value entity = entities.Entity(objectId, Json::Value());
  const std::string state = entities.UnitTopic("state");
  entity["modes"].append("off");
  entity["modes"].append("cool");
  entity["mode_state_topic"] = state;
  entity["mode_state_template"] = "{{ 'cool' if " + MemberOf(kSwitchSetting) + " == " +
                                  QuotedLabel(kSwitchedOn) + " else 'off' }}";
  entity["mode_command_topic"] = entities.UnitTopic("climate/mode/set");
  entity["temperature_state_topic"] = state;
  entity["temperature_state_template"] = "{{ " + MemberOf(kSetTemperature) + " }}";
  entity["temperature_command_topic"] = entities.UnitTopic("climate/temperature/set");
  entity["current_temperature_topic"] = state;
  entity["current_temperature_template"] = "{{ " + MemberOf(kReturnAirTemperature) + " }}";
  entity["temperature_unit"] = "C";
  entity["min_temp"] = NumberOr(snapshot, kSetTemperatureMin, 18);
  entity["max_temp"] = NumberOr(snapshot, kSetTemperatureMax, 32);
  // The unit takes its set point in tenths of a degree.
  entity["temp_step"] = 0.1;
  entity["precision"] = 0.1;
  entity["target_humidity_state_topic"] = state;
  entity["target_humidity_state_template"] = "{{ " + MemberOf(kSetHumidity) + " }}";
  entity["target_humidity_command_topic"] = entities.UnitTopic("climate/humidity/set");
  entity["min_humidity"] = NumberOr(snapshot, kSetHumidityMin, 30);
  entity["max_humidity"] = NumberOr(snapshot, kSetHumidityMax, 70);
  entity["current_humidity_topic"] = state;
  entity["current_humidity_template"] = "{{ " + MemberOf(kReturnAirHumidity) + " }}";
  return entities.Message("climate", objectId, entity);
}

// Without commands: the switch as a binary sensor. A climate entity would
// show controls that do nothing; the set points are sensors already.
MqttMessage SwitchMessage(const UnitEntities& entities, std::set<std::string>& given) {
  using namespace snapshot_labels;
  const std::string objectId = UniqueObjectId("switch", kSwitchSetting, given);
  Json::Value entity = entities.Entity(objectId, kSwitchSetting);
  entity["state_topic"] = entities.UnitTopic("state");
  entity["value_template"] = "{{ 'ON' if " + MemberOf(kSwitchSetting) + " == " + QuotedLabel(kSwitchedOn) +
                             " else 'OFF' }}";
  entity["payload_on"] = "ON";
  entity["payload_off"] = "OFF";
  entity["device_class"] = "power";
  return entities.Message("binary_sensor", objectId, entity);
}

}  // namespace

namespace {

// A prefix-free code over [A-Za-z0-9_-]: '-' is written "--" and '.' "-_",
// every other character as itself, so distinct names ("a.b", "a_b", "a-b")
// keep distinct ids and a name of letters, digits and '_' reads unchanged.
std::string NodeIdPart(const std::string& name) {
  std::string part;
  for (const char c : name) {
    if (c == '-') {
      part += "--";
    } else if (c == '.') {
      part += "-_";
    } else {
      part += c;
    }
  }
  return part;
}

}  // namespace

std::string DiscoveryNodeId(const std::string& site, const std::string& unit) {
  return "tavik_" + NodeIdPart(site) + "_" + NodeIdPart(unit);
}

std::string LabelObjectId(const std::string& kind, const std::string& label) {
  std::uint32_t hash = 2166136261u;
  for (const char c : label) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
  return kind + "_" + hex;
}

std::vector<MqttMessage> DiscoveryMessages(const DiscoveryUnit& unit, const Json::Value& snapshot,
                                           int qos) {
  std::vector<MqttMessage> messages;
  if (!snapshot.isObject()) return messages;
  const UnitEntities entities(unit, qos);
  std::set<std::string> given;
  for (const std::string& label : snapshot.getMemberNames()) {
    if (snapshot[label].isNumeric() && !snapshot[label].isBool()) {
      messages.push_back(SensorMessage(entities, label, given));
    }
  }
  const Json::Value& alarms = snapshot[snapshot_labels::kAlarms];
  if (alarms.isObject()) {
    for (const std::string& label : alarms.getMemberNames()) {
      messages.push_back(AlarmMessage(entities, label, given));
    }
  }
  messages.push_back(unit.commands ? ClimateMessage(entities, snapshot) : SwitchMessage(entities, given));
  return messages;
}
