#include "metrics/MetricsCapability.h"

#include <iostream>

#include <boost/program_options.hpp>

#include "HostPort.h"
#include "core/Options.h"
#include "core/Site.h"
#include "metrics/MetricsBook.h"
#include "metrics/server/MetricsServer.h"

namespace po = boost::program_options;

MetricsCapability::MetricsCapability() = default;

MetricsCapability::~MetricsCapability() { Close(); }

void MetricsCapability::AddOptions(po::options_description& options) {
  options.add_options()("metrics", po::value(&given_)->value_name("ADDR:PORT"),
                        "serve Prometheus metrics on http://ADDR:PORT/metrics (port 0: one the "
                        "system picks)");
}

std::vector<std::string> MetricsCapability::SiteFileMembers() const { return {"metrics"}; }

void MetricsCapability::Configure(const po::variables_map& given, const SiteMembers& file,
                                  const Options&) {
  // The file's address is checked even where the option takes its place:
  // the file is wrong whoever wins.
  if (file.Has("metrics")) {
    address_ = file.Text("metrics");
    try {
      ParseHostPort(address_, "metrics", true, kListenAddress);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(file.File() + ": " + e.what());
    }
  }
  if (given.count("metrics")) {
    address_ = given_;
    // Given, even as "", it is an address to check: "" would serve nothing.
    ParseHostPort(address_, "--metrics", true, kListenAddress);
  }
}

void MetricsCapability::Prepare(const Options&) {
  if (address_.empty()) return;
  // Bound now: a port in use is a usage error before any unit is polled.
  const HostPort address = ParseHostPort(address_, "--metrics", true, kListenAddress);
  server_ = std::make_unique<MetricsServer>(address);
  std::cerr << "hubhost: metrics on http://" << address.host << ":" << server_->Port()
            << "/metrics\n";
}

void MetricsCapability::Start(RunStart& run) {
  if (!server_) return;
  MetricsBook::MqttSource mqttStatus = run.seams.exportStatus;
  book_ = std::make_unique<MetricsBook>(run.options.site.name, run.options.site.UnitNames(),
                                        run.site.Clock(), mqttStatus, run.seams.clockMarks);
  std::vector<std::string> lines;
  for (const UnitConfig& unit : run.options.site.units) lines.push_back(unit.lineName);
  book_->NameLines(lines);
  run.site.AddListener(*book_);
  server_->Start([book = book_.get()] { return book->Render(); });
}

void MetricsCapability::Close() {
  if (server_) server_->Stop();
}
