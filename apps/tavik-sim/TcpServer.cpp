#include "TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "FrameDump.h"
#include "MbapFramer.h"
#include "StopWait.h"

namespace {

// How often a wait looks whether a stop was asked for.
constexpr int kLookEveryMs = 200;
constexpr std::uint8_t kIllegalValue = 3;

// Sends the whole of `bytes`, as the client takes them. False when the
// connection is lost, or a stop is asked for while a client that reads no
// replies leaves no room for them.
bool SendAll(int fd, const std::vector<std::uint8_t>& bytes, const std::atomic<bool>& stop) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (stop) return false;
    // MSG_NOSIGNAL: a client gone while its reply goes out ends its
    // connection, not the program.
    const ssize_t n =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, kLookEveryMs) < 0 && errno != EINTR) return false;
  }
  return true;
}

// The bytes of an answer on a TCP connection: the reply PDU behind the MBAP
// header of the request it answers.
std::vector<std::uint8_t> TcpBytes(const MbapRequest& request, const Answer& answer) {
  std::vector<std::uint8_t> bytes = answer.before;
  if (!answer.reply.empty()) {
    const std::size_t length = answer.reply.size() + 1;  // the unit id and the PDU
    const std::uint8_t header[] = {static_cast<std::uint8_t>(request.transaction >> 8),
                                   static_cast<std::uint8_t>(request.transaction & 0xFF),
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF),
                                   request.unit};
    bytes.insert(bytes.end(), std::begin(header), std::end(header));
    bytes.insert(bytes.end(), answer.reply.begin(), answer.reply.end());
  }
  bytes.insert(bytes.end(), answer.after.begin(), answer.after.end());
  return bytes;
}

}  // namespace

TcpServer::TcpServer(SimulatedLine& line, const Options& options, const std::atomic<bool>& stop)
    : line_(line), options_(options), stop_(stop) {}

TcpServer::~TcpServer() {
  for (auto& connection : connections_) {
    connection->thread.join();
    close(connection->fd);
  }
  if (listener_ >= 0) close(listener_);
}

void TcpServer::Listen(const HostPort& address) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(address.port));
  if (inet_pton(AF_INET, address.host.c_str(), &where.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address.host);
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::strerror(errno));
  // A simulator started again on its port at once, as a gateway restarts.
  const int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener_, options_.maxConnections) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
}

int TcpServer::Port() const {
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
  return ntohs(bound.sin_port);
}

void TcpServer::Run() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    const int events = poll(&ready, 1, kLookEveryMs);
    EndFinished();
    if (events <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (Open() >= static_cast<std::size_t>(options_.maxConnections)) {
      close(fd);
      continue;
    }
    // Replies go out at once, as a unit's would: a late reply followed by
    // the next one must not wait for the client's acknowledgement.
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection& served = *connection;
    connections_.push_back(std::move(connection));
    served.thread = std::thread([this, fd, &served] {
      Serve(fd);
      served.done = true;
    });
  }
}

void TcpServer::EndFinished() {
  for (auto at = connections_.begin(); at != connections_.end();) {
    if ((*at)->done) {
      (*at)->thread.join();
      close((*at)->fd);
      at = connections_.erase(at);
    } else {
      ++at;
    }
  }
}

std::size_t TcpServer::Open() const {
  std::size_t open = 0;
  for (const auto& connection : connections_) {
    if (connection->done) continue;
    // A client that closed and connects again at once comes in before its
    // old connection's thread has read the close.
    pollfd closed{connection->fd, POLLRDHUP, 0};
    if (poll(&closed, 1, 0) == 1 && (closed.revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
    ++open;
  }
  return open;
}

void TcpServer::Serve(int fd) {
  using Clock = std::chrono::steady_clock;
  MbapFramer framer;
  const std::chrono::duration<double> idleClose(options_.idleCloseSeconds);
  // When the connection last carried a request.
  Clock::time_point lastActive = Clock::now();
  bool open = true;
  while (open && !stop_) {
    pollfd ready{fd, POLLIN, 0};
    const int events = poll(&ready, 1, kLookEveryMs);
    if (events < 0 && errno != EINTR) break;
    if (events <= 0) {
      // A gateway's idle timeout: the connection is closed without a word.
      if (idleClose.count() > 0 && Clock::now() - lastActive >= idleClose) break;
      continue;
    }
    std::uint8_t bytes[MbapFramer::kMaxAdu];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the client went away
    if (options_.debug) DumpFrame(true, bytes, static_cast<std::size_t>(got));
    framer.Add(bytes, static_cast<std::size_t>(got));
    while (std::optional<MbapRequest> request = framer.Next()) {
      Answer answer;
      if (request->oversize) {
        answer.reply = {static_cast<std::uint8_t>(request->pdu[0] | 0x80), kIllegalValue};
      } else {
        answer = line_.AnswerRequest(request->unit, request->pdu.data(), request->pdu.size());
      }
      const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(answer.delay);
      if (!SleepUnlessStopped(due, stop_)) {
        open = false;
        break;
      }
      const std::vector<std::uint8_t> out = TcpBytes(*request, answer);
      if (options_.debug && !out.empty()) DumpFrame(false, out.data(), out.size());
      if (!SendAll(fd, out, stop_)) {
        open = false;
        break;
      }
      lastActive = Clock::now();
    }
  }
  // The client sees the end now; the socket is closed when the thread is
  // joined (see Connection).
  shutdown(fd, SHUT_RDWR);
}
