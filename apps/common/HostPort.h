#pragma once

#include <string>

// "HOST:PORT" as both programs take it for Modbus TCP: HOST an IPv4
// address, PORT 1..65535 (or 0, where the system is to pick a free one).
struct HostPort {
  std::string host;
  int port = 0;
};

// What a listening address is called where people give it: "ADDR:PORT".
inline constexpr const char* kListenAddress = "ADDR";

// Throws std::invalid_argument naming `option`, the form `host` ("HOST", or
// kListenAddress for where hubhost listens) and what was given.
HostPort ParseHostPort(const std::string& text, const std::string& option, bool portZeroAllowed,
                       const char* host = "HOST");
