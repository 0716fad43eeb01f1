#pragma once

#include <chrono>
#include <cstddef>

// What one client of the metrics server may cost it.
struct HttpLimits {
  std::size_t connections;        // open at once; further ones wait in the kernel's backlog
  std::chrono::milliseconds idle;     // for a request's first byte
  std::chrono::milliseconds request;  // from its first byte to its response's last
  std::size_t requestsPerConnection;  // then the connection is closed
  std::size_t headerBytes;            // a request's start line and headers
  std::size_t bodyBytes;              // a request's body (a scrape sends none)
};
