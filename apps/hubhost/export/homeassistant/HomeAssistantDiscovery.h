#pragma once

#include <cstddef>
#include <mutex>
#include <set>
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
//
// What an earlier run announced and this one does not (a unit removed from
// the site file or renamed, a climate entity of a run with commands) would
// stay retained forever: the retained discovery the broker hands over is
// read, and this site's (its availability names this site's bridge) that
// this run does not announce is cleared (an empty retained message), a
// unit's once its own announcement is built.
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
  // A retained message on a discovery topic: cleared when this site's and
  // not announced.
  void Judge(const MqttMessage& message);
  void Clear(const std::string& topic);

  MqttLink& link_;
  DiscoveryUnit pattern_;
  std::vector<std::string> units_;
  std::vector<std::string> nodeIds_;  // by unit
  std::string bridge_;  // this site's bridge topic, as its entities name it
  int qos_;
  std::mutex mutex_;  // guards the members below: passes and the connection's thread
  std::vector<std::vector<MqttMessage>> announced_;  // by unit; empty before its first pass
  // By unit: this site's retained discovery topics, seen before the unit's
  // announcement was built.
  std::vector<std::set<std::string>> unjudged_;
};
