#pragma once

#include <memory>

#include "commission/CommissionSteps.h"
#include "commission/monitor/HeardReplies.h"
#include "core/Capability.h"
#include "core/Options.h"

// Commissioning as a capability of hubhost: what a field engineer does
// first on a line: find its units and settings (scan), read a range of
// registers (read=), capture a unit's registers for the bench (capture=),
// listen to a line another master polls (monitor). Each step opens a
// connection of its own to the site's line.
class CommissionCapability : public Capability {
 public:
  // Capability
  void AddOptions(boost::program_options::options_description& options) override;
  void AddSteps(StepTable& table) override;
  void Configure(const boost::program_options::variables_map& given, const SiteMembers& file,
                 const Options& options) override;
  // With a monitor among the steps, the units' requests go through what it
  // heard while it listens.
  std::unique_ptr<ModbusTransport> UnitTransport(std::size_t unit,
                                                 std::unique_ptr<ModbusTransport> line) override;
  void Prepare(const Options& options) override;

 private:
  // The run's options but for the steps, which the steps open their line by.
  Options line_;
  ScanOptions scan_;
  std::string bauds_;
  std::string framings_;
  double timeout_ = 0;
  std::shared_ptr<HeardReplies> heard_ = std::make_shared<HeardReplies>();
  bool monitorAsked_ = false;
  // The first of the scan's options given ("--scan-site"), "" for none.
  std::string scanOnly_;
};
