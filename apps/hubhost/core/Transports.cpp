#include "core/Transports.h"

#include <cmath>
#include <stdexcept>

#include "HostPort.h"
#include "InputFiles.h"
#include "LineFraming.h"
#include "SerialTiming.h"
#include "line/LinePause.h"
#include "core/seams/NumberText.h"
#include "core/StopSignals.h"
#include "host/SPModbus.h"
#include "line/LineTransport.h"
#include "line/SimulatedTransport.h"
#include "line/UnitOnLine.h"

namespace {

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(std::lround(seconds * 1000));
}

void PrintCounts(const LinkStats& s, std::ostream& out) {
  // A resend is the same request on a fresh connection, not one more that
  // went unanswered.
  const std::uint64_t asked = s.requests - s.resent;
  const double loss = asked == 0 ? 0 : 100.0 * double(asked - s.replies) / double(asked);
  out << s.requests << " requests, " << s.replies << " replies, " << s.timeouts << " timeouts, "
      << s.crcErrors << " CRC errors, " << s.exceptions << " exception responses, " << s.badReplies
      << " bad replies, " << s.noise << " line noise, " << s.retries << " retries, " << s.resent
      << " resent, " << FixedText(loss, 1) << "% lost";
  if (s.echoes > 0) out << "; the line echoes requests (" << s.echoes << " echoes passed over)";
  out << "\n";
}

}  // namespace

LineSettings SiteLineSettings(const Options& options, int deviceBaud) {
  const SiteConfig& site = options.site;
  LineSettings line;
  line.serialDevice = site.serial;
  line.baud = site.baud > 0 ? site.baud : deviceBaud;
  line.parity = site.parity;
  line.stopBits = site.stopBits;
  line.slave = site.units.front().address;
  line.rs485 = site.rs485;
  line.debug = options.debug;
  line.responseTimeout = Millis(site.timeout);
  line.pause = LinePause(site.pause, !site.tcp.empty(), line.baud,
                         serial_timing::CharacterBits(line.parity, line.stopBits));
  line.stop = &StopSignalFlag();
  if (!site.tcp.empty()) {
    const HostPort address = ParseHostPort(site.tcp, "--tcp", false);
    line.tcpHost = address.host;
    line.tcpPort = address.port;
  }
  return line;
}

TransportFactory MakeTransportFactory(const Options& options) {
  const SiteConfig& site = options.site;
  if (site.RealLine()) {
    // Checked now: a bad address is a usage error before anything is loaded.
    if (!site.tcp.empty()) ParseHostPort(site.tcp, "--tcp", false);
    std::vector<int> addresses;
    for (const UnitConfig& unit : site.units) addresses.push_back(unit.address);
    // One connection for the whole line, opened with the first unit's rate.
    auto shared = std::make_shared<std::shared_ptr<LineTransport>>();
    return [options, addresses, shared](std::size_t unit, int deviceBaud) {
      if (!*shared) {
        *shared = LineTransport::Make(SiteLineSettings(options, deviceBaud));
        // A serial device that is missing or cannot do what is asked is one
        // error at start, not a silent unit on every pass.
        (*shared)->CheckSetup();
      }
      return std::make_unique<UnitOnLine>(*shared, addresses.at(unit));
    };
  }
  std::vector<std::shared_ptr<UnitRegisters>> units;
  for (const UnitConfig& unit : site.units) {
    units.push_back(std::make_shared<UnitRegisters>());
    if (!unit.registersPath.empty()) ApplyRegistersFile(*units.back(), unit.registersPath);
  }
  return [units](std::size_t unit, int) {
    return std::make_unique<SimulatedTransport>(units.at(unit));
  };
}

void PrintLinkSummary(const Options& options, const SiteScheduler& scheduler, std::ostream& out) {
  const SiteConfig& site = options.site;
  if (!site.RealLine()) return;
  out << "--- ";
  if (site.serial.empty()) {
    out << site.tcp;
  } else {
    // The rate the line was opened at: the device's own when none was given.
    const int baud = site.baud > 0 ? site.baud : scheduler.Units().front().device->BaudRate();
    out << site.serial << " " << baud << " "
        << line_framing::Name({site.parity, site.stopBits});
  }
  out << " link statistics ---\n";
  LinkStats line;
  for (const SiteScheduler::Unit& unit : scheduler.Units()) {
    const LinkStats& s = unit.controller->Stats();
    line.requests += s.requests;
    line.replies += s.replies;
    line.timeouts += s.timeouts;
    line.retries += s.retries;
    line.resent += s.resent;
    line.crcErrors += s.crcErrors;
    line.exceptions += s.exceptions;
    line.badReplies += s.badReplies;
    line.noise += s.noise;
    line.echoes += s.echoes;
    if (scheduler.Units().size() > 1) {
      out << unit.name << ": ";
      PrintCounts(s, out);
    }
  }
  if (scheduler.Units().size() > 1) out << "line: ";
  PrintCounts(line, out);
}
