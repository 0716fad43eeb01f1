#pragma once

#include <memory>
#include <string>

#include "core/Capability.h"
#include "export/link/MqttCredentials.h"
#include "export/link/MqttLink.h"

class MosquittoLink;
class MqttExporter;
class MqttLinkReport;

// The most messages kept for a broker that is away ("queue", --mqtt-queue).
constexpr long long kMostMqttQueued = 10000000;

// What --mqtt and its options, and the site file's "mqtt" object, ask for.
struct MqttSettings {
  std::string url;          // "" exports nothing
  std::string credentials;  // a file: user name, password
  std::string ca;           // CA file for mqtts://
  std::string clientId;     // "": hubhost-<site>
  int keepalive = 30;
  int qos = 1;
  std::string prefix = "tavik";
  double heartbeat = 60;
  std::size_t queue = 10000;
};

// Why `prefix` cannot start topics ("" when it can, or is empty).
std::string TopicPrefixRefusal(const std::string& prefix);

// The MQTT export as a capability of hubhost: the connection to the broker,
// each unit's availability, state and alarms, and the records stored while
// the broker was away caught up from the history. Home Assistant and the
// commands ride on its connection.
class MqttCapability : public Capability {
 public:
  MqttCapability();
  ~MqttCapability() override;

  bool Enabled() const { return !settings_.url.empty(); }
  const MqttSettings& Settings() const { return settings_; }
  // The site's topics start with this: PREFIX/SITE.
  const std::string& Base() const { return base_; }
  // The connection, once started.
  MqttLink& Link();

  // Capability
  void AddOptions(boost::program_options::options_description& options) override;
  std::vector<std::string> SiteFileMembers() const override;
  void Configure(const boost::program_options::variables_map& given, const SiteMembers& file,
                 const Options& options) override;
  void Check(const Options& options) override;
  void Prepare(const Options& options) override;
  void Start(RunStart& run) override;
  void Begin() override;
  bool Finish() override;
  void Close() override;

 private:
  MqttSettings given_;  // the command line's
  long long givenQueue_ = 0;  // signed: a negative count is refused, not wrapped
  MqttSettings settings_;
  std::string base_;
  std::string site_;
  MqttCredentials credentials_;
  // In this order: the connection's thread calls the others until it is
  // stopped, which Finish and Close do first.
  std::unique_ptr<MosquittoLink> link_;
  std::unique_ptr<MqttExporter> exporter_;
  std::unique_ptr<MqttLinkReport> report_;
  bool finished_ = false;
};
