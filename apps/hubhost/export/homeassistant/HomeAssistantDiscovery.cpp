/*
 * Keeps the discovery messages of each unit in announced_ and compares the broker's retained ones
 * with them. OnPass builds a unit's messages once and sends them; SendAll repeats what is built so
 * far on a connect or a status of "online". Judge takes the retained topics that come in: it
 * clears a stale one, or parks it in unjudged_ until OnPass has something to compare it with.
 * Passes and link callbacks may run on different threads, so both tables are used under mutex_.
 */
#include "export/homeassistant/HomeAssistantDiscovery.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <json/reader.h>

#include "core/Site.h"

namespace {

// The node id of a discovery topic PREFIX/COMPONENT/NODE/OBJECT/config, ""
// for any other topic.
std::string NodeOf(const std::string& topic, const std::string& prefix) {
  if (topic.compare(0, prefix.size() + 1, prefix + "/") != 0) return "";
  const std::string rest = topic.substr(prefix.size() + 1);
  const std::size_t component = rest.find('/');
  const std::size_t node = rest.find('/', component + 1);
  const std::size_t object = rest.find('/', node + 1);
  // With sensor/tavik_a_b/x/config the slashes are at 6, 16 and 18, and the node is the 9
  // characters from 7. After a failed find, npos + 1 wraps to 0 and the next search starts over,
  // so all three results are checked.
  if (component == std::string::npos || node == std::string::npos || object == std::string::npos ||
      rest.compare(object, std::string::npos, "/config") != 0) {
    return "";
  }
  return rest.substr(component + 1, node - component - 1);
}

// Whether a discovery payload's availability names `bridge`.
bool NamesBridge(const std::string& payload, const std::string& bridge) {
  Json::Value entity;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(payload.data(), payload.data() + payload.size(), &entity, &errors) ||
      !entity.isObject() || !entity["availability"].isArray()) {
    return false;
  }
  for (const Json::Value& availability : entity["availability"]) {
    if (availability.isObject() && availability["topic"] == bridge) return true;
  }
  return false;
}

bool Announces(const std::vector<MqttMessage>& messages, const std::string& topic) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const MqttMessage& message) { return message.topic == topic; });
}

}  // namespace

HomeAssistantDiscovery::HomeAssistantDiscovery(MqttLink& link, const DiscoveryUnit& pattern,
                                               const std::vector<std::string>& units, int qos)
    : link_(link),
      pattern_(pattern),
      units_(units),
      bridge_(pattern.base + "/bridge"),
      qos_(qos),
      announced_(units.size()),
      unjudged_(units.size()) {
  for (const std::string& unit : units_) nodeIds_.push_back(DiscoveryNodeId(pattern_.site, unit));
  const std::string status = pattern_.discoveryPrefix + "/status";
  link_.Subscribe(status, qos_);
  link_.Subscribe(pattern_.discoveryPrefix + "/+/+/+/config", qos_);
  link_.OnConnect([this] { SendAll(); });
  link_.OnMessage([this, status](const MqttMessage& message) {
    if (message.topic == status && message.payload == "online") SendAll();
    if (message.retain) Judge(message);
  });
}

void HomeAssistantDiscovery::Judge(const MqttMessage& message) {
  // Other integrations' discovery, and what this run cleared, go by.
  const std::string node = NodeOf(message.topic, pattern_.discoveryPrefix);
  if (node.compare(0, 6, "tavik_") != 0 || message.payload.empty() ||
      !NamesBridge(message.payload, bridge_)) {
    return;
  }
  const auto unit = std::find(nodeIds_.begin(), nodeIds_.end(), node);
  if (unit != nodeIds_.end()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t u = static_cast<std::size_t>(unit - nodeIds_.begin());
    // Without an announcement nothing shows yet whether the topic is still in use, so it waits for
    // OnPass.
    if (announced_[u].empty()) {
      unjudged_[u].insert(message.topic);
      return;
    }
    if (Announces(announced_[u], message.topic)) return;
  }
  // Reached with a node id no unit has now, or a topic its unit's announcement lacks; mutex_ is
  // already released here.
  Clear(message.topic);
}

void HomeAssistantDiscovery::Clear(const std::string& topic) {
  MqttMessage empty;
  empty.topic = topic;
  empty.qos = qos_;
  empty.retain = true;
  link_.Publish(empty);
}

void HomeAssistantDiscovery::OnPass(const PassDone& pass) {
  if (!pass.turn.outcome.ok) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!announced_[pass.unit].empty()) return;
  }
  Json::Value snapshot;
  try {
    snapshot = pass.site.Snapshot(pass.unit);
  } catch (const std::runtime_error& e) {
    std::cerr << "hubhost: no Home Assistant discovery for " << units_[pass.unit] << ": "
              << e.what() << "\n";
    // announced_ stays empty, so the unit's next good pass tries again.
    return;
  }
  DiscoveryUnit unit = pattern_;
  unit.unit = units_[pass.unit];
  unit.line = pass.site.Config(pass.unit).lineName;
  std::vector<MqttMessage> messages = DiscoveryMessages(unit, snapshot, qos_);
  if (messages.empty()) return;
  std::set<std::string> unjudged;
  {
    // Storing the messages and taking the parked topics under one lock leaves no gap: Judge either
    // parked a topic before this, or finds the announcement and decides itself. It comes before
    // Send so that this run's own messages, handed back by the broker, are recognised.
    std::lock_guard<std::mutex> lock(mutex_);
    announced_[pass.unit] = messages;
    unjudged.swap(unjudged_[pass.unit]);
  }
  Send(messages);
  for (const std::string& topic : unjudged) {
    if (!Announces(messages, topic)) Clear(topic);
  }
}

void HomeAssistantDiscovery::SendAll() {
  std::vector<std::vector<MqttMessage>> announced;
  {
    // A copy, so that mutex_ is not held while publishing.
    std::lock_guard<std::mutex> lock(mutex_);
    announced = announced_;
  }
  for (const std::vector<MqttMessage>& messages : announced) Send(messages);
}

// Not connected: nothing is kept, the next connect sends them all.
void HomeAssistantDiscovery::Send(const std::vector<MqttMessage>& messages) {
  for (const MqttMessage& message : messages) {
    if (link_.Publish(message) < 0) return;
  }
}
