#include "commission/CommissionCapability.h"

#include <algorithm>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "commission/ScanPlan.h"
#include "core/Step.h"

namespace po = boost::program_options;

void CommissionCapability::AddOptions(po::options_description& options) {
  options.add_options()
      ("scan-bauds", po::value(&bauds_)->value_name("RATES"),
       "scan: the rates to try, in order, such as 9600,19200 (default: the line's)")
      ("scan-framings", po::value(&framings_)->value_name("FRAMINGS"),
       "scan: the framings to try at each rate, in order: 8N1, 8E1, 8O1, 8N2 (default: the line's)")
      ("scan-timeout", po::value(&timeout_)->value_name("SECONDS"),
       "scan: seconds an address is waited for (default: its request and reply on the wire "
       "and 0.1 s)")
      ("scan-site", po::value(&scan_.siteFile)->value_name("FILE"),
       "scan: write a site file of the units found and the line's settings, for --site");
}

void CommissionCapability::AddSteps(StepTable& table) {
  AddScanStep(table, line_, scan_);
  AddReadStep(table, line_);
  AddCaptureStep(table, line_);
  AddMonitorStep(table, line_, heard_, monitorAsked_);
}

std::unique_ptr<ModbusTransport> CommissionCapability::UnitTransport(
    std::size_t unit, std::unique_ptr<ModbusTransport> line) {
  if (!monitorAsked_) return line;
  return std::make_unique<HeardOrLine>(std::move(line), heard_, line_.site.units.at(unit).address);
}

void CommissionCapability::Configure(const po::variables_map& given, const SiteMembers&,
                                     const Options& options) {
  line_ = options;
  for (const char* option : {"scan-bauds", "scan-framings", "scan-timeout", "scan-site"}) {
    if (given.count(option) && scanOnly_.empty()) scanOnly_ = std::string("--") + option;
  }
  if (given.count("scan-bauds")) scan_.bauds = ParseScanBauds(bauds_, "--scan-bauds");
  if (given.count("scan-framings")) scan_.framings = ParseScanFramings(framings_, "--scan-framings");
  if ((given.count("scan-bauds") || given.count("scan-framings")) &&
      options.site.Line().serial.empty()) {
    throw std::invalid_argument("--scan-bauds and --scan-framings need --serial");
  }
  if (given.count("scan-timeout")) {
    if (!(timeout_ >= 0.01 && timeout_ <= 60)) {
      throw std::invalid_argument("--scan-timeout must be 0.01 to 60 seconds");
    }
    scan_.timeout = timeout_;
  }
  if (given.count("scan-site") && scan_.siteFile.empty()) {
    throw std::invalid_argument("--scan-site needs a file name");
  }
}

// The steps are parsed after Configure: a scan's option without a scan step
// would be taken and do nothing, so it is refused here. Where no step
// before a monitor polls the line (makes records), the run listens from its
// start; where none after it does, the monitor listens on when it ends: a
// command that comes then is refused unsent, as one while it listens.
void CommissionCapability::Prepare(const Options& options) {
  const std::vector<std::shared_ptr<Step>>& steps = options.steps;
  const auto polls = [](const std::shared_ptr<Step>& step) {
    return !step->Listens() && step->MakesRecords();
  };
  for (auto step = steps.begin(); step != steps.end(); ++step) {
    if (!IsMonitorStep(**step)) continue;
    if (std::none_of(steps.begin(), step, polls)) heard_->SetListening(true);
    if (std::none_of(step + 1, steps.end(), polls)) MonitorListensOn(**step);
  }
  if (scanOnly_.empty()) return;
  for (const std::shared_ptr<Step>& step : options.steps) {
    if (IsScanStep(*step)) return;
  }
  throw std::invalid_argument(scanOnly_ + " needs the scan step");
}
