#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "export/homeassistant/DiscoveryPayloads.h"
#include "export/link/MqttLink.h"
#include "core/PassListener.h"

// Announces each unit's entities to Home Assistant: built from the unit's
// first completed pass (its snapshot names the points and alarms), sent
// retained at once, again on every connect and whenever Home Assistant says
// on <discovery prefix>/status that it is "online" (it came back and lost
// what it knew).
class HomeAssistantDiscovery : public PassListener {
 public:
  // `units` the site's unit names, by index; `unit` in `pattern` is left
  // empty (it is filled in per unit).
  HomeAssistantDiscovery(MqttLink& link, const DiscoveryUnit& pattern,
                         const std::vector<std::string>& units, int qos);

  void OnPass(const PassDone& pass) override;

 private:
  void SendAll();
  void Send(const std::vector<MqttMessage>& messages);

  MqttLink& link_;
  DiscoveryUnit pattern_;
  std::vector<std::string> units_;
  int qos_;
  std::mutex mutex_;  // guards announced_: passes and the connection's thread
  std::vector<std::vector<MqttMessage>> announced_;  // by unit; empty before its first pass
};
