#pragma once

#include <memory>
#include <string>

#include "core/Capability.h"

class MetricsBook;
class MetricsServer;

// Prometheus metrics as a capability of hubhost: with --metrics ADDR:PORT
// (or the site file's "metrics"), the numbers kept of every pass served on
// http://ADDR:PORT/metrics from a thread of their own.
class MetricsCapability : public Capability {
 public:
  MetricsCapability();
  ~MetricsCapability() override;

  // Capability
  void AddOptions(boost::program_options::options_description& options) override;
  std::vector<std::string> SiteFileMembers() const override;
  void Configure(const boost::program_options::variables_map& given, const SiteMembers& file,
                 const Options& options) override;
  void Prepare(const Options& options) override;
  void Start(RunStart& run) override;
  void Close() override;

 private:
  std::string given_;
  std::string address_;  // "" serves none
  // Served until Close: the server is stopped before the session that the
  // book reads the clock of goes away.
  std::unique_ptr<MetricsServer> server_;
  std::unique_ptr<MetricsBook> book_;
};
