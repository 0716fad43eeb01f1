#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HostPort.h"

class BoundedHttpServer;

// The metrics' HTTP side: GET /metrics answers with the text that `render`
// gives, on a thread of its own; every other path is not found.
class MetricsServer {
 public:
  // Binds the address now, so that a port in use stops the run before it
  // starts. Throws std::invalid_argument naming the address.
  explicit MetricsServer(const HostPort& address);
  ~MetricsServer();  // Stop()
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // The port listened on: the one asked for, or the one the system picked for 0.
  int Port() const { return port_; }

  // Serves until Stop. `render` runs on the server's threads.
  void Start(std::function<std::string()> render);
  // Closes the listening socket and ends the connections open: a request
  // under way is cut off where it waits on its client. On return no
  // `render` runs.
  void Stop();

 private:
  std::unique_ptr<BoundedHttpServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ended_{false};  // the server's thread left its loop
};
