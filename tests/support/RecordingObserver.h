#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "host/JsonEventObserver.h"

// Collects every host call as an event, in the form hubhost prints.
class RecordingObserver : public JsonEventObserver {
 public:
  RecordingObserver() : JsonEventObserver([this](const Json::Value& e) { events.push_back(e); }) {}

  // The events of one name, in order.
  std::vector<Json::Value> Named(const std::string& name) const {
    std::vector<Json::Value> found;
    for (const Json::Value& e : events) {
      if (e["event"].asString() == name) found.push_back(e);
    }
    return found;
  }
  std::size_t Count(const std::string& name) const { return Named(name).size(); }
  void Clear() { events.clear(); }

  std::vector<Json::Value> events;
};
