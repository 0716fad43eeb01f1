#pragma once

#include <string>

// "HOST:PORT" as both programs take it for Modbus TCP: HOST an IPv4
// address, PORT 1..65535 (or 0, where the system is to pick a free one).
struct HostPort {
  std::string host;
  int port = 0;
};

// Throws std::invalid_argument naming `option` and what was given.
HostPort ParseHostPort(const std::string& text, const std::string& option, bool portZeroAllowed);
