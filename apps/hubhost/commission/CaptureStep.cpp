// capture=FILE: every register of the poll plan, read from each unit the
// step is for, written in tavik-sim's --registers form so that the bench
// can serve the units back word for word.
//
// The poll plan is the plug-in's own: a scratch device, configured as the
// unit's, runs one pass through a recorder that keeps the words of every
// read, so that what is captured is exactly what a pass reads.
#include <memory>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "commission/CapturedRegisters.h"
#include "commission/CommissionSteps.h"
#include "commission/StepLine.h"
#include "commission/WholeFile.h"
#include "core/Options.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"
#include "core/output/RunOutput.h"
#include "core/seams/TimeText.h"
#include "host/HubController.h"
#include "host/Provider.h"
#include "host/SPModbus.h"
#include "line/UnitOnLine.h"

namespace {

// One pass of a scratch device of the unit's over `line`; its reads' words
// in `words`.
ExchangeOutcome CaptureUnit(Site& site, std::size_t unit, const std::shared_ptr<LineTransport>& line,
                            unsigned retries, RegisterWords& words) {
  const UnitConfig& config = site.Config(unit);
  auto controller = std::make_shared<HubController>(
      std::make_unique<ReadRecorder>(std::make_unique<UnitOnLine>(line, config.address), words),
      retries);
  // Declared after the controller, so destroyed before it.
  std::unique_ptr<VDeviceInterface> device(site.DeviceProvider().create());
  auto* modbus = dynamic_cast<SPModbus*>(device.get());
  if (modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
  modbus->Init(controller, config.dataId, config.settings);
  site.InDictionaryFolder([&] { modbus->InitSetting(config.settings); });
  return controller->RunPass(*modbus);
}

class CaptureStep : public Step {
 public:
  CaptureStep(const StepWords& words, const Options& line, std::string path)
      : Step(words.written, words.unit), line_(line), path_(std::move(path)) {}

  bool Run(Site& site) override {
    const LineSettings settings = SessionLineSettings(line_, site);
    const std::shared_ptr<LineTransport> line = OpenStepLine(site, settings);
    CaptureOrigin origin;
    origin.time = UtcTimeText(NowMs());
    origin.serial = settings.serialDevice;
    origin.baud = settings.baud;
    origin.parity = settings.parity;
    origin.stopBits = settings.stopBits;
    origin.tcp = line_.site.Line().tcp;
    std::map<int, CapturedUnit> units;
    bool ok = true;
    std::size_t registers = 0;
    for (std::size_t unit : site.UnitsOf(Unit())) {
      CapturedUnit captured{site.Config(unit).name, {}};
      const ExchangeOutcome outcome =
          CaptureUnit(site, unit, line, line_.site.Line().retries, captured.words);
      // Stopped: no file, rather than one that lacks units.
      if (outcome.stopped || StopRequested()) return false;
      if (!outcome.ok) {
        site.Output().Lines(unit, "capture: failed: " + outcome.reason);
        ok = false;
        continue;
      }
      site.Output().Lines(unit, "capture: " + std::to_string(captured.words.size()) +
                                    " registers in " + std::to_string(outcome.requests) + " reads");
      registers += captured.words.size();
      units[site.Config(unit).address] = std::move(captured);
    }
    if (units.empty()) return false;
    WriteWholeFile(path_, CaptureText(origin, units));
    Json::Value args(Json::arrayValue);
    args.append(path_);
    args.append(Json::UInt(units.size()));
    args.append(Json::UInt64(registers));
    site.Output().Event("capture", args);
    return ok;
  }

 private:
  const Options& line_;
  std::string path_;
};

}  // namespace

void AddCaptureStep(StepTable& table, const Options& line) {
  table.Add("capture",
            "  capture=FILE           every register a pass reads, from each unit, to FILE in\n"
            "                         tavik-sim's --registers form (a real line only)\n",
            [&line](const StepWords& words, const Options& options) -> std::unique_ptr<Step> {
              words.NeedValue(words.hasValue && !words.value.empty());
              RefuseSeveralLines(options.site, words.text);
              if (!options.site.Line().RealLine()) {
                throw std::invalid_argument("step \"" + words.text +
                                            "\" reads a real line: give --serial, --tcp or a "
                                            "site file's line");
              }
              return std::make_unique<CaptureStep>(words, line, words.value);
            });
}
