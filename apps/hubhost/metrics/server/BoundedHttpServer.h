#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

#include "metrics/server/BoundedTaskQueue.h"

// The library's HTTP server with what a client may cost bounded: a fixed
// number of workers, a few accepted connections waiting for them (the rest
// wait in the kernel's listen backlog), a whole request read and answered
// within a deadline, and every wait on a client ended at once by Stop.
class BoundedHttpServer : public httplib::Server {
 public:
  struct Limits {
    std::size_t workers;
    std::size_t waiting;                     // accepted connections beside the workers
    std::chrono::seconds idle;               // for a request's first byte
    std::chrono::seconds request;            // from its first byte to its response's last
  };

  explicit BoundedHttpServer(const Limits& limits);
  ~BoundedHttpServer() override;
  BoundedHttpServer(const BoundedHttpServer&) = delete;
  BoundedHttpServer& operator=(const BoundedHttpServer&) = delete;

  // After a bind: lets the kernel hold as many waiting connections as it
  // allows, where the library asks for 5 (past those, a client's connect
  // would be refused or retried).
  void WidenBacklog();
  // Closes the listening socket and ends every wait on a client; the
  // listening loop then ends once the workers have closed their connections.
  void Stop();

 private:
  bool process_and_close_socket(int socket) override;

  const Limits limits_;
  BoundedTaskQueue queue_;
  const int stop_;  // an eventfd, readable once stopped
};
