/*
 * Chooses between a real Modbus line and a simulated one, and returns a factory that makes a
 * transport for each device. Options are checked and the registers file applied while the factory
 * is built, so bad input shows before the first transport is made. The same test for a real line
 * decides whether link statistics are printed.
 */
#include "Transports.h"

#include <cmath>
#include <stdexcept>

#include "InputFiles.h"
#include "NumberText.h"
#include "host/LibmodbusTransport.h"
#include "host/SimulatedTransport.h"

namespace {

bool RealLine(const Options& options) { return !options.serial.empty() || !options.tcp.empty(); }

// Rounds to the nearest millisecond, so 0.0126 gives 13 and not 12.
std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(std::lround(seconds * 1000));
}

LineSettings LineOf(const Options& options) {
  LineSettings line;
  line.serialDevice = options.serial;
  line.slave = options.slave;
  line.rs485 = options.rs485;
  line.debug = options.debug;
  line.responseTimeout = Millis(options.timeout);
  line.pause = Millis(options.pause);
  if (!options.tcp.empty()) {
    const auto colon = options.tcp.rfind(':');
    std::size_t used = 0;
    int port = -1;
    try {
      if (colon != std::string::npos) port = std::stoi(options.tcp.substr(colon + 1), &used);
    } catch (const std::exception&) {
      port = -1;
    }
    // The digits must reach the end of the text: "plant:502" has used 3 and 9 - 5 - 1 = 3, while
    // "plant:502x" leaves one character over and is refused.
    if (colon == std::string::npos || colon == 0 || used != options.tcp.size() - colon - 1 ||
        port < 1 || port > 65535) {
      throw std::invalid_argument("--tcp expects HOST:PORT, got \"" + options.tcp + "\"");
    }
    line.tcpHost = options.tcp.substr(0, colon);
    line.tcpPort = port;
  }
  return line;
}

}  // namespace

TransportFactory MakeTransportFactory(const Options& options) {
  if (RealLine(options)) {
    // Captured by value, so the factory does not depend on the options staying alive.
    const LineSettings line = LineOf(options);
    const int baud = options.baud;
    return [line, baud](int deviceBaud) {
      LineSettings withBaud = line;
      withBaud.baud = baud > 0 ? baud : deviceBaud;
      return std::make_unique<LibmodbusTransport>(withBaud);
    };
  }
  // Shared by the simulated transports this factory makes, and kept alive by them and the factory.
  auto registers = std::make_shared<UnitRegisters>();
  if (!options.registersPath.empty()) ApplyRegistersFile(*registers, options.registersPath);
  return [registers](int) { return std::make_unique<SimulatedTransport>(registers); };
}

void PrintLinkSummary(const Options& options, const HubController& controller,
                      std::ostream& out) {
  if (!RealLine(options)) return;
  const LinkStats& s = controller.Stats();
  // 200 requests with 197 replies give 1.5; no requests count as no loss, avoiding a division by
  // zero.
  const double loss = s.requests == 0 ? 0 : 100.0 * double(s.requests - s.replies) / double(s.requests);
  out << "--- " << (options.serial.empty() ? options.tcp : options.serial)
      << " link statistics ---\n"
      << s.requests << " requests, " << s.replies << " replies, " << s.timeouts << " timeouts, "
      << s.crcErrors << " CRC errors, " << s.exceptions << " exception responses, "
      << s.badReplies << " bad replies, " << FixedText(loss, 1) << "% lost\n";
}
