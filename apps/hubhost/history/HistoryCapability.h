#pragma once

#include <memory>

#include "core/Capability.h"
#include "history/HistoryKeeper.h"
#include "history/HistoryRecords.h"

// The history as a capability of hubhost: --history and its options, the
// history= and trend= steps, every record stored, each unit's latest one
// restored at start, and the records offered to the export's catch-up.
class HistoryCapability : public Capability {
 public:
  // Capability
  void AddOptions(boost::program_options::options_description& options) override;
  void AddSteps(StepTable& table) override;
  void Configure(const boost::program_options::variables_map& given, const SiteMembers& file,
                 const Options& options) override;
  void Check(const Options& options) override;
  void Open(const Options& options, RunSeams& seams) override;
  void Start(RunStart& run) override;
  void Close() override;

 private:
  HistorySettings settings_;
  HistoryKeeper keeper_;
  std::unique_ptr<HistoryRecords> records_;  // when this run stores records
};
