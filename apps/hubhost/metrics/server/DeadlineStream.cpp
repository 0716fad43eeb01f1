/*
 * Reads and writes one connection's socket, with a poll before each receive or send that also
 * watches the stop descriptor. Await does all the waiting: AwaitRequest gives it the idle limit,
 * the other calls deadline_, which starts out already past, so SetDeadline belongs between
 * AwaitRequest and the first read. Bytes received but not yet handed out stay in buffer_, and
 * while some are left the stream counts as readable without a poll.
 */
#include "metrics/server/DeadlineStream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using Peer = int (*)(int, sockaddr*, socklen_t*);

// The numeric address and port of either end of `socket`.
void AddressOf(int socket, Peer which, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (which(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    // On failure ip and port keep what the caller had in them.
    return;
  }
  ip = host;
  port = std::atoi(service);
}

}  // namespace

bool DeadlineStream::Await(short events, Clock::time_point until) const {
  for (;;) {
    pollfd waits[2] = {{socket_, events, 0}, {stop_, POLLIN, 0}};
    // Rounded up: 0.4 ms left polls for 1 ms, where rounding down would poll for 0 and give up
    // early. Worked out anew after EINTR, so signals don't lengthen the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    const int ready = poll(waits, 2, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins even when the socket is ready as well.
    if (ready <= 0 || waits[1].revents != 0) return false;
    // A closed or failed connection is ready too: the read or write that
    // follows tells which.
    return waits[0].revents != 0;
  }
}

bool DeadlineStream::AwaitRequest(Clock::duration idle) {
  return begin_ < end_ || Await(POLLIN, Clock::now() + idle);
}

bool DeadlineStream::is_readable() const { return begin_ < end_ || Await(POLLIN, deadline_); }

bool DeadlineStream::is_writable() const { return Await(POLLOUT, deadline_); }

ssize_t DeadlineStream::read(char* ptr, size_t size) {
  if (begin_ == end_) {
    if (!Await(POLLIN, deadline_)) return -1;
    ssize_t got;
    do {
      got = recv(socket_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    // 0 is the client's orderly close, passed on as it is; the buffer stays empty.
    if (got <= 0) return got;
    begin_ = 0;
    end_ = std::size_t(got);
  }
  // May give less than asked: with 300 bytes received, a read of 200 takes 200 and the next one
  // the last 100, without touching the socket.
  const std::size_t taken = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, taken);
  begin_ += taken;
  return ssize_t(taken);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
  if (!Await(POLLOUT, deadline_)) return -1;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a connection closed by the client an error here instead of a SIGPIPE,
    // which by default ends the process.
    sent = send(socket_, ptr, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  AddressOf(socket_, getpeername, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
  AddressOf(socket_, getsockname, ip, port);
}
