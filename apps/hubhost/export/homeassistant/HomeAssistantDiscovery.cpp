#include "export/homeassistant/HomeAssistantDiscovery.h"

#include <iostream>
#include <stdexcept>

#include "core/Site.h"

HomeAssistantDiscovery::HomeAssistantDiscovery(MqttLink& link, const DiscoveryUnit& pattern,
                                               const std::vector<std::string>& units, int qos)
    : link_(link), pattern_(pattern), units_(units), qos_(qos), announced_(units.size()) {
  const std::string status = pattern_.discoveryPrefix + "/status";
  link_.Subscribe(status, qos_);
  link_.OnConnect([this] { SendAll(); });
  link_.OnMessage([this, status](const MqttMessage& message) {
    if (message.topic == status && message.payload == "online") SendAll();
  });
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
    return;
  }
  DiscoveryUnit unit = pattern_;
  unit.unit = units_[pass.unit];
  std::vector<MqttMessage> messages = DiscoveryMessages(unit, snapshot, qos_);
  if (messages.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    announced_[pass.unit] = messages;
  }
  Send(messages);
}

void HomeAssistantDiscovery::SendAll() {
  std::vector<std::vector<MqttMessage>> announced;
  {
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
