#include "service/NotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

NotifySocket NotifySocket::FromEnvironment() {
  const char* address = std::getenv("NOTIFY_SOCKET");
  if (address == nullptr || *address == '\0') return NotifySocket();
  return NotifySocket(address);
}

NotifySocket::NotifySocket(const std::string& address) {
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  if ((address[0] != '/' && address[0] != '@') || address.size() >= sizeof peer.sun_path) {
    throw std::runtime_error("NOTIFY_SOCKET=" + address + ": not a socket's path or abstract name");
  }
  std::memcpy(peer.sun_path, address.data(), address.size());
  if (address[0] == '@') peer.sun_path[0] = '\0';
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
  // Connected once: every datagram goes there, and a manager that went
  // away shows as a failed send.
  const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), length) != 0) {
    const std::string reason = std::strerror(errno);
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("NOTIFY_SOCKET=" + address + ": " + reason);
  }
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
}

NotifySocket::NotifySocket(NotifySocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NotifySocket& NotifySocket::operator=(NotifySocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool NotifySocket::Send(const std::string& message) const {
  if (fd_ < 0) return false;
  // Never waits: a manager whose queue is full (busy with other work) loses
  // this datagram, where a wait would hold the watch thread, and with it the
  // stop that joins it.
  return send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         ssize_t(message.size());
}

long long WatchdogMicroseconds() {
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid != nullptr && *pid != '\0' && std::strtoll(pid, nullptr, 10) != getpid()) return 0;
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (usec == nullptr) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(usec, &end, 10);
  return end != usec && *end == '\0' && value > 0 ? value : 0;
}
