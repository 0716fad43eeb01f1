/*
 * Splits the text at its last colon into an IPv4 address and a port and checks both, so a caller
 * gets either a complete value or an exception.
 */
#include "HostPort.h"

#include <stdexcept>

#include <arpa/inet.h>

HostPort ParseHostPort(const std::string& text, const std::string& option, bool portZeroAllowed,
                       const char* host) {
  const auto fail = [&](const std::string& why) {
    throw std::invalid_argument(option + " expects " + host + ":PORT, got \"" + text + "\": " + why);
  };
  const auto colon = text.rfind(':');
  // The lambda throws on every call, so the code after it can rely on a colon having been found.
  if (colon == std::string::npos) fail("no port");
  HostPort parsed;
  parsed.host = text.substr(0, colon);
  in_addr address{};
  if (inet_pton(AF_INET, parsed.host.c_str(), &address) != 1) fail(std::string(host) + " is no IPv4 address (a name is not taken: 127.0.0.1, 0.0.0.0)");
  const std::string port = text.substr(colon + 1);
  // Digits alone: no sign, no space (which std::stol would skip).
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos;
  // Five digits at most keep std::stol in range: "99999" converts and fails the 65535 limit, while
  // "123456" is never converted and stays -1.
  const long value = digits ? std::stol(port) : -1;
  if (!digits || value > 65535 || value < (portZeroAllowed ? 0 : 1)) {
    fail(std::string("the port is not a number from ") + (portZeroAllowed ? "0" : "1") + " to 65535");
  }
  parsed.port = static_cast<int>(value);
  return parsed;
}
