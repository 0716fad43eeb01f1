// scan[=ADDRESSES]: which units answer on the line, at which of its
// settings. Each address is asked for one short read once at each setting
// in turn, with the line's silences kept between requests and no request
// sent again; any reply, an exception too, is a unit there, but for a
// gateway's own exceptions 10 and 11 (path unavailable, target failed to
// respond), which say no unit answered behind it. Units on one
// line share its settings: once units answer at one, the rest are left.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <json/value.h>

#include "LineFraming.h"
#include "SerialTiming.h"
#include "commission/CommissionSteps.h"
#include "commission/ScanPlan.h"
#include "commission/ScanProgress.h"
#include "commission/ScanSite.h"
#include "commission/StepLine.h"
#include "commission/WholeFile.h"
#include "core/Options.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"
#include "core/output/RunOutput.h"
#include "core/seams/NumberText.h"
#include "line/LinePause.h"
#include "line/StopFlag.h"

namespace {

using Clock = std::chrono::steady_clock;

// The read each address is asked: one holding register at 0. A unit that
// does not serve it answers with an exception, which tells as well that it
// is there.
constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint16_t kScanRegister = 0;
// The exceptions a gateway answers with for an address where no unit is.
constexpr std::uint8_t kGatewayPathUnavailable = 10;
constexpr std::uint8_t kGatewayTargetFailedToRespond = 11;
// The bytes on the wire of that read and of its reply (RTU).
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 7;
// What a unit may take to answer, above the wire's time, unless
// --scan-timeout says otherwise: short, since every silent address costs it.
constexpr std::chrono::milliseconds kScanTurnaround{100};

// How long an address is waited for at `line`'s settings.
std::chrono::milliseconds ScanTimeout(const LineSettings& line, const std::optional<double>& given) {
  if (given) return std::chrono::milliseconds(std::llround(*given * 1000));
  if (line.serialDevice.empty()) return kScanTurnaround;
  const auto wire = serial_timing::Character(line.baud, serial_timing::CharacterBits(line.parity, line.stopBits)) *
                    (kRequestBytes + kReplyBytes);
  return std::chrono::ceil<std::chrono::milliseconds>(wire) + kScanTurnaround;
}

std::string SettingName(const LineSettings& line) {
  if (line.serialDevice.empty()) return "TCP " + line.tcpHost + ":" + std::to_string(line.tcpPort);
  return std::to_string(line.baud) + " " + line_framing::Name({line.parity, line.stopBits});
}

class ScanStep : public Step {
 public:
  ScanStep(const StepWords& words, const Options& line, const ScanOptions& scan,
           std::vector<int> addresses)
      : Step(words.written, ""), line_(line), scan_(scan), addresses_(std::move(addresses)) {}

  bool Run(Site& site) override {
    const LineSettings own = SessionLineSettings(line_, site);
    std::vector<LineSettings> settings;
    const std::vector<int> bauds = scan_.bauds.empty() ? std::vector<int>{own.baud} : scan_.bauds;
    const std::vector<line_framing::Framing> framings =
        scan_.framings.empty() ? std::vector<line_framing::Framing>{{own.parity, own.stopBits}}
                               : scan_.framings;
    for (int baud : bauds) {
      for (const line_framing::Framing& framing : framings) {
        LineSettings at = own;
        at.baud = baud;
        at.parity = framing.parity;
        at.stopBits = framing.stopBits;
        at.pause = LinePause(line_.site.pause, !own.tcpHost.empty(), baud,
                             serial_timing::CharacterBits(framing.parity, framing.stopBits));
        at.responseTimeout = ScanTimeout(at, scan_.timeout);
        settings.push_back(at);
      }
    }
    RunOutput& output = site.Output();
    ScanProgress progress(addresses_.size() * settings.size(),
                          isatty(STDERR_FILENO) && !output.Quiet());
    const auto say = [&](const std::string& text) {
      progress.Clear();
      if (!output.Quiet()) output.Text(text + "\n");
    };
    std::vector<FoundUnit> found;
    const LineSettings* foundAt = nullptr;
    std::size_t asked = 0;
    // Why the line was lost, when it was: the scan ends there.
    std::string lost;
    for (const LineSettings& at : settings) {
      const std::string name = SettingName(at);
      {
        const std::shared_ptr<LineTransport> line = OpenStepLine(site, at);
        for (int address : addresses_) {
          std::optional<FoundUnit> unit;
          if (!AskOnce(*line, at, address, unit, lost)) break;
          ++asked;
          if (unit) {
            found.push_back(*unit);
            foundAt = &at;
            Report(site, say, *unit, name);
          }
          progress.Update(name, asked, found.size());
        }
      }  // closed: the serial line is set back as the session opened it
      if (StopRequested() || !found.empty() || !lost.empty()) break;
    }
    progress.Clear();
    if (!lost.empty()) say("scan: " + lost);
    std::string summary = "scan: " + std::to_string(found.size()) + " unit" +
                          (found.size() == 1 ? "" : "s") + " found";
    if (foundAt != nullptr) summary += " at " + SettingName(*foundAt);
    if (StopRequested()) summary += " (stopped after " + std::to_string(asked) + " requests)";
    say(summary);
    if (!scan_.siteFile.empty() && foundAt != nullptr) {
      WriteWholeFile(scan_.siteFile, ScanSiteText(*foundAt, line_.site, found));
      say("scan: the units and the line's settings written to " + scan_.siteFile);
    }
    return !found.empty() && lost.empty();
  }

 private:
  // Asks `address` once: `unit` when it answered; false when a stop came
  // first, or when the line could not be opened or failed (a serial device
  // gone), with `lost` saying why: no address after it can answer.
  bool AskOnce(LineTransport& line, const LineSettings& at, int address,
               std::optional<FoundUnit>& unit, std::string& lost) {
    // The line's silence first, so that the reply's time is the unit's alone.
    if (!StopSignalFlag().SleepUntil(Clock::now() + at.pause)) return false;
    ModbusRequest request;
    request.function = kReadHoldingRegisters;
    request.address = kScanRegister;
    request.count = 1;
    ReplyPdu reply;
    LinkFault fault = LinkFault::None;
    std::string reason;
    const Clock::time_point sent = Clock::now();
    const bool answered = line.TransactWith(address, request, reply, fault, reason);
    if (fault == LinkFault::Stopped) return false;
    if (fault == LinkFault::Unsent || (fault == LinkFault::Io && !at.serialDevice.empty())) {
      lost = reason;
      return false;
    }
    if (answered) {
      const bool exception = reply.length > 0 && (reply.bytes[0] & 0x80) != 0;
      if (exception && reply.length > 1 && (reply.bytes[1] == kGatewayPathUnavailable ||
                                            reply.bytes[1] == kGatewayTargetFailedToRespond)) {
        return true;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      unit = FoundUnit{address, ms, exception};
    }
    return true;
  }

  template <typename Say>
  void Report(Site& site, const Say& say, const FoundUnit& unit, const std::string& setting) {
    say("scan: unit " + std::to_string(unit.address) + " answers at " + setting + " in " +
        FixedText(unit.replyMs, 1) + " ms" + (unit.exception ? " (an exception)" : ""));
    Json::Value args(Json::objectValue);
    args["address"] = unit.address;
    args["setting"] = setting;
    args["ms"] = std::round(unit.replyMs * 10) / 10;
    args["exception"] = unit.exception;
    site.Output().Event("unit-found", args);
  }

  const Options& line_;
  const ScanOptions& scan_;
  std::vector<int> addresses_;
};

}  // namespace

bool IsScanStep(const Step& step) { return dynamic_cast<const ScanStep*>(&step) != nullptr; }

void AddScanStep(StepTable& table, const Options& line, const ScanOptions& scan) {
  table.Add("scan",
            "  scan[=ADDRESSES]       ask each address (default 1-247, or such as 1,3,10-20) for\n"
            "                         one short read at the line's settings, or at each of\n"
            "                         --scan-bauds and --scan-framings, until units answer\n",
            [&line, &scan](const StepWords& words, const Options& options) -> std::unique_ptr<Step> {
              if (!words.unit.empty()) {
                throw std::invalid_argument("step \"" + words.written + "\" is for the whole line");
              }
              if (!options.site.RealLine()) {
                throw std::invalid_argument("step \"" + words.text +
                                            "\" scans a real line: give --serial, --tcp or a "
                                            "site file's line");
              }
              const std::vector<int> addresses =
                  words.hasValue ? ParseScanAddresses(words.value, "step \"" + words.text + "\"")
                                 : ParseScanAddresses("1-247", "scan");
              return std::make_unique<ScanStep>(words, line, scan, addresses);
            });
}
