#include "HostPort.h"

#include <stdexcept>

#include <arpa/inet.h>

HostPort ParseHostPort(const std::string& text, const std::string& option, bool portZeroAllowed) {
  const auto fail = [&](const std::string& why) {
    throw std::invalid_argument(option + " expects HOST:PORT, got \"" + text + "\": " + why);
  };
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) fail("no port");
  HostPort parsed;
  parsed.host = text.substr(0, colon);
  in_addr address{};
  if (inet_pton(AF_INET, parsed.host.c_str(), &address) != 1) fail("the host is no IPv4 address");
  const std::string port = text.substr(colon + 1);
  std::size_t used = 0;
  long value = -1;
  try {
    value = std::stol(port, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (port.empty() || used != port.size() || port[0] == '+' || port[0] == '-' || value > 65535 ||
      value < (portZeroAllowed ? 0 : 1)) {
    fail(std::string("the port is not a number from ") + (portZeroAllowed ? "0" : "1") + " to 65535");
  }
  parsed.port = static_cast<int>(value);
  return parsed;
}
