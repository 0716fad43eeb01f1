#pragma once

#include <functional>
#include <memory>
#include <string>

#include "HostPort.h"

// The metrics' HTTP side: GET (or HEAD) /metrics answers with the text that
// `render` gives, on a thread of its own; every other path or method is not
// found. What a client may cost is bounded (see MetricsServer.cpp).
class MetricsServer {
 public:
  // Binds the address now, so that a port in use stops the run before it
  // starts. Throws std::invalid_argument naming the address.
  explicit MetricsServer(const HostPort& address);
  ~MetricsServer();  // Stop()
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // The port listened on: the one asked for, or the one the system picked for 0.
  int Port() const;

  // Serves until Stop. `render` runs on the server's thread.
  void Start(std::function<std::string()> render);
  // Closes the listening socket and every connection open: a request under
  // way is cut off where it waits on its client. On return no `render` runs.
  void Stop();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};
