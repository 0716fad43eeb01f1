#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "export/link/MqttLink.h"
#include "export/state/SnapshotLabels.h"

// Where one unit's entities are announced and what they read.
struct DiscoveryUnit {
  std::string discoveryPrefix;  // "homeassistant"
  std::string base;             // B: <prefix>/<site>
  std::string site;
  std::string unit;
  // The unit's line on a site of named lines, an attribute of each entity
  // (from the state's "line"); "" for none.
  std::string line;
  std::string version;          // hubhost's, as the origin's software version
  bool commands = false;        // a climate entity with its command topics; else none
};

// Home Assistant's node id of a unit: tavik_<site>_<unit>, node ids taking
// only [A-Za-z0-9_-]: in each name '-' is written "--" and '.' "-_", so that
// two units of a site never share an id.
std::string DiscoveryNodeId(const std::string& site, const std::string& unit);

// An ASCII object id for a snapshot label: `kind` and the label's 32-bit
// FNV-1a hash in hex, the same in every run for the same label.
std::string LabelObjectId(const std::string& kind, const std::string& label);

// The retained discovery messages of one unit, from a snapshot of it (an
// object): a sensor for each member with a number, a binary sensor for
// each alarm of its alarm array, and with commands the unit's climate
// entity (mode, temperature and humidity set points), without them a binary
// sensor of the switch. Empty for a snapshot that is no object.
std::vector<MqttMessage> DiscoveryMessages(const DiscoveryUnit& unit, const Json::Value& snapshot,
                                           int qos);
