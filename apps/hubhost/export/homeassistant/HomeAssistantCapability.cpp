/*
 * Settles the discovery prefix and, if there is one, runs a HomeAssistantDiscovery on the MQTT
 * export's link. Configure picks and checks the prefix, Start builds the discovery from it and
 * hooks it to the site's passes, and Close destroys it.
 */
#include "export/homeassistant/HomeAssistantCapability.h"

#include <stdexcept>

#include <boost/program_options.hpp>

#include "core/Options.h"
#include "core/Site.h"
#include "export/commands/CommandsCapability.h"
#include "export/homeassistant/HomeAssistantDiscovery.h"
#include "export/state/MqttCapability.h"

namespace po = boost::program_options;

HomeAssistantCapability::HomeAssistantCapability(MqttCapability& mqtt,
                                                 const CommandsCapability& commands)
    : mqtt_(mqtt), commands_(commands) {}

// Defined here, where HomeAssistantDiscovery is complete: the header only declares it, and
// unique_ptr needs the whole type to delete it.
HomeAssistantCapability::~HomeAssistantCapability() = default;

void HomeAssistantCapability::AddOptions(po::options_description& options) {
  options.add_options()("mqtt-discovery-prefix", po::value(&given_)->value_name("PREFIX"),
                        "Home Assistant's discovery prefix (default homeassistant; \"\" sends no "
                        "discovery)");
}

std::vector<std::string> HomeAssistantCapability::SiteFileMembers() const {
  return {"mqtt.discovery_prefix"};
}

void HomeAssistantCapability::Configure(const po::variables_map& given, const SiteMembers& file,
                                        const Options&) {
  if (file.Has("mqtt.discovery_prefix")) prefix_ = file.Text("mqtt.discovery_prefix");
  // The command line wins over the site file. It is tested by presence, not by content, so that an
  // explicit "" still overrides a prefix from the file.
  if (given.count("mqtt-discovery-prefix")) prefix_ = given_;
  if (!TopicPrefixRefusal(prefix_).empty()) {
    throw std::invalid_argument("--mqtt-discovery-prefix " + TopicPrefixRefusal(prefix_));
  }
}

void HomeAssistantCapability::Start(RunStart& run) {
  if (!mqtt_.Enabled() || prefix_.empty()) return;
  DiscoveryUnit pattern;
  pattern.discoveryPrefix = prefix_;
  pattern.base = mqtt_.Base();
  pattern.site = run.options.site.name;
  pattern.version = HUBHOST_VERSION;
  pattern.commands = commands_.Enabled();
  discovery_ = std::make_unique<HomeAssistantDiscovery>(
      mqtt_.Link(), pattern, run.options.site.UnitNames(), mqtt_.Settings().qos);
  run.site.AddListener(*discovery_);
}

void HomeAssistantCapability::Close() { discovery_.reset(); }
