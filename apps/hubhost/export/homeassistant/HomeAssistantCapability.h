#pragma once

#include <memory>
#include <string>

#include "core/Capability.h"

class CommandsCapability;
class HomeAssistantDiscovery;
class MqttCapability;

// Home Assistant's MQTT discovery as a capability of hubhost: each unit's
// entities announced on the export's connection, under
// --mqtt-discovery-prefix ("" announces none).
class HomeAssistantCapability : public Capability {
 public:
  HomeAssistantCapability(MqttCapability& mqtt, const CommandsCapability& commands);
  ~HomeAssistantCapability() override;

  // Capability
  void AddOptions(boost::program_options::options_description& options) override;
  std::vector<std::string> SiteFileMembers() const override;
  void Configure(const boost::program_options::variables_map& given, const SiteMembers& file,
                 const Options& options) override;
  void Start(RunStart& run) override;
  void Close() override;

 private:
  MqttCapability& mqtt_;
  const CommandsCapability& commands_;
  std::string given_;
  std::string prefix_ = "homeassistant";
  std::unique_ptr<HomeAssistantDiscovery> discovery_;
};
