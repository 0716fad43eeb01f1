#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

// One connection of the HTTP server, as the library reads requests from it
// and writes responses to it. Every wait ends at the request's deadline, or
// at once when the stop descriptor becomes readable: a client that trickles
// its request a byte at a time, or reads its response as slowly, holds a
// worker no longer than the deadline, and never past a stop.
class DeadlineStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  DeadlineStream(int socket, int stopDescriptor) : socket_(socket), stop_(stopDescriptor) {}

  // Waits up to `idle` for the next request to begin (bytes of it may have
  // come already, behind the last one): false on a stop, a closed
  // connection or none in time.
  bool AwaitRequest(Clock::duration idle);
  // When the request begun must have been read and answered.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

 private:
  // Whether the socket has `events` before `until` and no stop came first.
  bool Await(short events, Clock::time_point until) const;

  const int socket_;
  const int stop_;
  Clock::time_point deadline_ = Clock::now();
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;  // the part of buffer_ not read yet
  std::size_t end_ = 0;
};
