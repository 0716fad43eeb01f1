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

// The address of the first unit on the site's line at `line`.
int FirstAddressOn(const SiteConfig& site, std::size_t line) {
  for (const UnitConfig& unit : site.units) {
    if (unit.line == line) return unit.address;
  }
  return site.units.front().address;
}

// The units of one real line: one connection for all of them, opened with
// the rate of the first unit to ask for it.
std::function<std::unique_ptr<ModbusTransport>(int address, int deviceBaud)> RealLineOf(
    const Options& options, std::size_t line) {
  auto shared = std::make_shared<std::shared_ptr<LineTransport>>();
  return [&options, line, shared](int address, int deviceBaud) -> std::unique_ptr<ModbusTransport> {
    if (!*shared) {
      *shared = LineTransport::Make(SiteLineSettings(options, line, deviceBaud));
      // A serial device that is missing or cannot do what is asked is one
      // error at start, not a silent unit on every pass; but a run that
      // only listens leaves it closed, so that it never holds the line
      // open to write (with RS-485, its driver may key the transmitter),
      // and so does a run that makes no record (`history=` beside a
      // service that holds the device): it opens at a first exchange.
      if (options.MakesRecords() && !options.OnlyListens()) (*shared)->CheckSetup();
    }
    return std::make_unique<UnitOnLine>(*shared, address);
  };
}

}  // namespace

LineSettings SiteLineSettings(const Options& options, std::size_t lineIndex, int deviceBaud) {
  const LineConfig& site = options.site.lines.at(lineIndex);
  LineSettings line;
  line.serialDevice = site.serial;
  line.baud = site.baud > 0 ? site.baud : deviceBaud;
  line.parity = site.parity;
  line.stopBits = site.stopBits;
  line.slave = FirstAddressOn(options.site, lineIndex);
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
  std::vector<std::function<std::unique_ptr<ModbusTransport>(int, int)>> lines(site.lines.size());
  std::vector<std::shared_ptr<UnitRegisters>> simulated(site.units.size());
  for (std::size_t u = 0; u < site.units.size(); ++u) {
    const UnitConfig& unit = site.units[u];
    const LineConfig& line = site.lines[unit.line];
    if (line.RealLine()) {
      if (lines[unit.line]) continue;
      // Checked now: a bad address is a usage error before anything is loaded.
      if (!line.tcp.empty()) ParseHostPort(line.tcp, "--tcp", false);
      lines[unit.line] = RealLineOf(options, unit.line);
    } else {
      simulated[u] = std::make_shared<UnitRegisters>();
      if (!unit.registersPath.empty()) ApplyRegistersFile(*simulated[u], unit.registersPath);
    }
  }
  return [lines, simulated, &site](std::size_t unit, int deviceBaud) -> std::unique_ptr<ModbusTransport> {
    const UnitConfig& config = site.units.at(unit);
    if (simulated[unit]) return std::make_unique<SimulatedTransport>(simulated[unit]);
    return lines[config.line](config.address, deviceBaud);
  };
}

void PrintLinkSummary(const SiteConfig& site, const std::vector<const SiteScheduler*>& schedulers,
                      std::ostream& out) {
  for (std::size_t l = 0; l < site.lines.size(); ++l) {
    const LineConfig& config = site.lines[l];
    if (!config.RealLine()) continue;
    const SiteScheduler& scheduler = *schedulers.at(l);
    out << "--- " << (site.SeveralLines() ? config.name + ": " : "");
    if (config.serial.empty()) {
      out << config.tcp;
    } else {
      // The rate the line was opened at: the device's own when none was given.
      const int baud = config.baud > 0 ? config.baud : scheduler.Units().front().device->BaudRate();
      out << config.serial << " " << baud << " "
          << line_framing::Name({config.parity, config.stopBits});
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
}
