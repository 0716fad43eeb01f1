#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "HostPort.h"
#include "SimulatedLine.h"

// Modbus TCP as a unit or a gateway with a TCP port serves it: several
// clients at once, each connection read by a thread of its own and framed
// by its MBAP headers, up to a bound on connections; a connection over the
// bound is closed at once, as such a device refuses it. The units' state is
// SimulatedLine's, which answers one request at a time.
class TcpServer {
 public:
  struct Options {
    int maxConnections = 16;
    double idleCloseSeconds = 0;  // a connection idle this long is closed; 0 never
    bool debug = false;           // the frames on standard error
  };

  TcpServer(SimulatedLine& line, const Options& options, const std::atomic<bool>& stop);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on the IPv4 address and port (0: one the system picks). Throws
  // std::runtime_error with the reason.
  void Listen(const HostPort& address);
  int Port() const;
  // Accepts and serves until `stop` is set, then ends every connection.
  void Run();

 private:
  struct Connection {
    // Closed once the thread is joined: Open() looks at it, and its number
    // must not be reused before.
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve(int fd);
  void EndFinished();
  // Connections not yet ended: a client that closed its end, or whose thread
  // has finished, no longer counts against the bound.
  std::size_t Open() const;

  SimulatedLine& line_;
  const Options options_;
  const std::atomic<bool>& stop_;
  int listener_ = -1;
  std::list<std::unique_ptr<Connection>> connections_;
};
