#pragma once

#include <memory>

#include "core/Capability.h"

class MqttCapability;
class RemoteCommands;

// Remote commands as a capability of hubhost: with --mqtt-commands, the
// units' set topics on the export's connection, answered on their result
// topics; raw register writes only with --mqtt-raw-writes.
class CommandsCapability : public Capability {
 public:
  explicit CommandsCapability(MqttCapability& mqtt);
  ~CommandsCapability() override;

  // Whether commands are taken: asked for, on an export.
  bool Enabled() const;

  // Capability
  void AddOptions(boost::program_options::options_description& options) override;
  std::vector<std::string> SiteFileMembers() const override;
  void Configure(const boost::program_options::variables_map& given, const SiteMembers& file,
                 const Options& options) override;
  void Start(RunStart& run) override;
  void Close() override;

 private:
  MqttCapability& mqtt_;
  bool commands_ = false;
  bool rawWrites_ = false;
  double interval_ = 1;
  std::unique_ptr<RemoteCommands> taken_;
};
