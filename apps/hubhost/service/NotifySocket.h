#pragma once

#include <string>

// The service manager's notification socket (sd_notify(3)'s protocol, in
// its few lines): datagrams of "NAME=VALUE" lines to the AF_UNIX socket
// NOTIFY_SOCKET names, a path or, after '@', an abstract name.
class NotifySocket {
 public:
  // From NOTIFY_SOCKET; none when it is unset or empty. Throws
  // std::runtime_error for an address that is no AF_UNIX one.
  static NotifySocket FromEnvironment();
  explicit NotifySocket(const std::string& address);
  NotifySocket() = default;
  ~NotifySocket();
  NotifySocket(NotifySocket&& other) noexcept;
  NotifySocket& operator=(NotifySocket&& other) noexcept;
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Open() const { return fd_ >= 0; }
  // Sends one datagram; false when it could not be sent (the manager gone:
  // nothing more is owed to it).
  bool Send(const std::string& message) const;

 private:
  int fd_ = -1;
};

// WATCHDOG_USEC, when the watchdog is for this process (WATCHDOG_PID unset
// or ours); 0 otherwise.
long long WatchdogMicroseconds();
