#include "export/commands/CommandsCapability.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "core/Options.h"
#include "core/Site.h"
#include "export/commands/RemoteCommands.h"
#include "export/state/MqttCapability.h"

namespace po = boost::program_options;

CommandsCapability::CommandsCapability(MqttCapability& mqtt) : mqtt_(mqtt) {}

CommandsCapability::~CommandsCapability() = default;

bool CommandsCapability::Enabled() const { return commands_ && mqtt_.Enabled(); }

void CommandsCapability::AddOptions(po::options_description& options) {
  options.add_options()
      ("mqtt-commands", "take commands for the units on their MQTT set topics (off by default)")
      ("mqtt-raw-writes", "among the commands, raw register writes (codes 206 and 210)");
}

std::vector<std::string> CommandsCapability::SiteFileMembers() const {
  return {"mqtt.commands", "mqtt.raw_writes"};
}

void CommandsCapability::Configure(const po::variables_map& given, const SiteMembers& file,
                                   const Options& options) {
  if (file.Has("mqtt.commands")) commands_ = file.Flag("mqtt.commands");
  if (file.Has("mqtt.raw_writes")) rawWrites_ = file.Flag("mqtt.raw_writes");
  if (given.count("mqtt-commands")) commands_ = true;
  if (given.count("mqtt-raw-writes")) rawWrites_ = true;
  if (rawWrites_ && !commands_) throw std::invalid_argument("--mqtt-raw-writes needs --mqtt-commands");
  interval_ = options.interval;
}

void CommandsCapability::Start(RunStart& run) {
  if (!Enabled()) return;
  RemoteCommands::Settings taken;
  taken.base = mqtt_.Base();
  taken.rawWrites = rawWrites_;
  taken.qos = mqtt_.Settings().qos;
  // Three passes apart at least, and never less than half a minute.
  taken.readBackWait =
      std::chrono::milliseconds(std::llround(1000 * std::max(30.0, 3 * interval_)));
  taken_ = std::make_unique<RemoteCommands>(mqtt_.Link(), run.site, run.site, run.site,
                                            taken);
  run.site.AddListener(*taken_);
}

void CommandsCapability::Close() { taken_.reset(); }
