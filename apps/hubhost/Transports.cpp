#include "Transports.h"

#include <stdexcept>

#include "host/SimulatedTransport.h"

std::unique_ptr<ModbusTransport> MakeTransport(const Options& options) {
  if (!options.serial.empty() || !options.tcp.empty()) {
    throw std::invalid_argument("--serial and --tcp are not available in this build");
  }
  auto registers = std::make_shared<UnitRegisters>();
  if (!options.registersPath.empty()) registers->ApplyOverridesFile(options.registersPath);
  return std::make_unique<SimulatedTransport>(registers);
}

void PrintLinkSummary(const Options&, const HubController&, std::ostream&) {}
