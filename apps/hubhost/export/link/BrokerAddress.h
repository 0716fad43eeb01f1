#pragma once

#include <string>

// Where the broker listens, from --mqtt's URL: mqtt://HOST:PORT, or
// mqtts://HOST:PORT for TLS; without a port, the protocol's own (1883, 8883).
struct BrokerAddress {
  std::string host;
  int port = 0;
  bool tls = false;

  std::string Url() const;
};

// Throws std::invalid_argument with a reason for people.
BrokerAddress ParseBrokerUrl(const std::string& url);
