#include "export/link/BrokerAddress.h"

#include <stdexcept>

namespace {

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

[[noreturn]] void Refuse(const std::string& url, const std::string& why) {
  throw std::invalid_argument("--mqtt " + url + ": " + why);
}

}  // namespace

std::string BrokerAddress::Url() const {
  return (tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port);
}

BrokerAddress ParseBrokerUrl(const std::string& url) {
  BrokerAddress address;
  std::string rest;
  for (const auto& [scheme, tls] : {std::pair{"mqtt://", false}, std::pair{"mqtts://", true}}) {
    if (url.rfind(scheme, 0) == 0) {
      address.tls = tls;
      rest = url.substr(std::string(scheme).size());
      break;
    }
  }
  // Covers an unknown scheme, which leaves rest unset, as well as a scheme with nothing after it.
  if (rest.empty()) Refuse(url, "expected mqtt://HOST:PORT or mqtts://HOST:PORT");
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const auto colon = rest.rfind(':');
  address.host = rest.substr(0, colon);
  address.port = address.tls ? kTlsPort : kPlainPort;
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    // At most five digits reach std::stoi, so it cannot overflow: 70000 gets that far and fails
    // the range check, 123456 does not.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) < 1 || std::stoi(port) > 65535) {
      Refuse(url, "the port must be 1..65535");
    }
    address.port = std::stoi(port);
  }
  // Also turns away a bracketed IPv6 address, a user name before '@' and a path after the host.
  if (address.host.empty() ||
      address.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
          std::string::npos) {
    Refuse(url, "expected an IPv4 address or a host name before the port");
  }
  return address;
}
