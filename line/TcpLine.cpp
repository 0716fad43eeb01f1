/*
 * Speaks Modbus TCP over a non-blocking socket for LineTransport. OpenLine connects, Frame puts a
 * seven-byte header before the PDU, Write sends the bytes, and Receive cuts the incoming stream
 * back into frames until one matches. Frame and Receive share transactionId_: Receive accepts only
 * the id Frame used last, so one request can be outstanding at a time. Input left from earlier
 * requests is dropped by ClearInput before a request, and a stream that lost its framing is closed
 * by Unanswered.
 */
#include "line/TcpLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line/ModbusPdu.h"

namespace {

std::string Seconds(std::chrono::milliseconds time) {
  // "%g" drops trailing zeros: 1500 ms reads "1.5 s" and 2000 ms reads "2 s".
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(time.count()) / 1000);
  return text;
}

}  // namespace

TcpLine::TcpLine(const LineSettings& settings) : LineTransport(settings) {
  in_addr address{};
  // inet_pton takes dotted addresses only, so a host name is refused here. That is why OpenLine
  // can convert the same string without looking at the result.
  if (inet_pton(AF_INET, settings_.tcpHost.c_str(), &address) != 1) {
    throw std::invalid_argument(Describe() + ": the host is no IPv4 address");
  }
}

// Closing has to happen in this destructor: once the base class's destructor runs, a virtual call
// no longer reaches this class's CloseLine.
TcpLine::~TcpLine() { Close(); }

std::string TcpLine::Describe() const {
  return "TCP " + settings_.tcpHost + ":" + std::to_string(settings_.tcpPort) + " unit " +
         std::to_string(settings_.slave);
}

bool TcpLine::OpenLine(std::string& reason) {
  // Not libmodbus's connect: its wait cannot be ended by a stop, and a
  // timeout leaves "Operation now in progress" as its reason.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(settings_.tcpPort));
  inet_pton(AF_INET, settings_.tcpHost.c_str(), &address.sin_addr);
  // Non-blocking, so that connect returns at once and the waiting is left to WaitFor, which a stop
  // can end.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = "cannot open " + Describe() + ": " + std::strerror(errno);
    return false;
  }
  // Without this, a small request could be held back until earlier data is acknowledged.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // WaitFor is given no descriptor, so the socket is put in fd_ for the wait and taken out
      // again. A failed attempt closes it below, and fd_ must not go on naming a closed
      // descriptor.
      fd_ = fd;
      const Ready waited = WaitFor(POLLOUT, Clock::now() + settings_.responseTimeout);
      fd_ = -1;
      // A socket also becomes writable when its connect failed. SO_ERROR tells the two apart: it
      // sets `error` to 0 on success and to the cause otherwise.
      socklen_t size = sizeof error;
      if (waited == Ready::Stopped) {
        // EINTR marks the stop, which the reason below words as "stopped".
        error = EINTR;
      } else if (waited == Ready::Timeout) {
        error = ETIMEDOUT;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    close(fd);
    reason = "cannot open " + Describe() + ": " +
             (error == ETIMEDOUT ? "no connection within " + Seconds(settings_.responseTimeout)
              : error == EINTR   ? std::string("stopped")
                                 : std::string(std::strerror(error)));
    return false;
  }
  fd_ = fd;
  return true;
}

void TcpLine::CloseLine() { close(fd_); }

bool TcpLine::ClearInput() {
  for (;;) {
    std::uint8_t discard[256];
    // Zero bytes mean that the server closed the connection. Only a read that would block shows an
    // empty buffer on a connection still open; other errors count as closed too.
    const ssize_t got = recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (got > 0) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

TcpLine::Wait TcpLine::BeforeRequest(int, const ModbusRequest&, ReplyPdu&, LinkFault&,
                                     std::string&) {
  // Timeout stands here for having no reply in hand; no time was spent waiting.
  return ClearInput() ? Wait::Timeout : Wait::Closed;
}

std::vector<std::uint8_t> TcpLine::Frame(int unit, const ModbusRequest& request) {
  // The MBAP header is written here, so that the transaction id the reply
  // must carry is known.
  ++transactionId_;
  std::uint8_t frame[7 + 253];
  const std::size_t pduLength = EncodeRequestPdu(request, frame + 7);
  frame[0] = static_cast<std::uint8_t>(transactionId_ >> 8);
  frame[1] = static_cast<std::uint8_t>(transactionId_ & 0xFF);
  frame[2] = frame[3] = 0;  // the Modbus protocol
  // The length field counts the unit id as well as the PDU: a PDU of 5 bytes gives 6 here and a
  // frame of 12 bytes.
  frame[4] = static_cast<std::uint8_t>((pduLength + 1) >> 8);
  frame[5] = static_cast<std::uint8_t>((pduLength + 1) & 0xFF);
  frame[6] = static_cast<std::uint8_t>(unit);
  return std::vector<std::uint8_t>(frame, frame + 7 + pduLength);
}

long TcpLine::Write(const std::uint8_t* bytes, std::size_t length) {
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
  // that could end the process. The count returned may be less than `length`.
  return static_cast<long>(::send(fd_, bytes, length, MSG_NOSIGNAL));
}

void TcpLine::Unanswered(int, LinkFault fault) {
  // A stream whose framing was not understood is out of step for good.
  if (fault == LinkFault::BadReply) Close();
}

TcpLine::Wait TcpLine::Receive(int unit, ReplyPdu& reply, LinkFault& fault, std::string& reason,
                              Clock::time_point deadline) {
  // TCP keeps no message boundaries: one read may bring part of a frame or several frames, so
  // bytes gather here across reads.
  std::vector<std::uint8_t> got;
  for (;;) {
    // Whole frames first: the MBAP header gives each one's length.
    while (got.size() >= 7) {
      const unsigned protocol = (got[2] << 8) | got[3];
      const unsigned length = (got[4] << 8) | got[5];  // unit id and PDU
      // The least is a unit id and a function code, 2 bytes; the most is a unit id and a PDU of
      // 253 bytes, 254. Outside this range the next frame's start cannot be found.
      if (protocol != 0 || length < 2 || length > 254) {
        if (settings_.debug) PrintFrame("< (out of step)", got.data(), got.size());
        fault = LinkFault::BadReply;
        reason = "malformed reply: not a Modbus TCP frame";
        return Wait::Timeout;
      }
      if (got.size() < 6 + length) break;
      // Six and not seven, since `length` already counts the unit id, the header's last byte. A
      // length of 5 makes a frame of 11 bytes with a PDU of 4.
      const std::size_t frameLength = 6 + length;
      const bool ours = got[6] == unit && ((got[0] << 8) | got[1]) == transactionId_;
      if (settings_.debug) {
        if (!ours) std::fprintf(stderr, "(discarded: not the reply to this request)\n");
        PrintFrame("<", got.data(), frameLength);
      }
      if (ours) {
        reply.length = length - 1;
        std::copy(got.begin() + 7, got.begin() + static_cast<long>(frameLength), reply.bytes.begin());
        return Wait::Reply;
      }
      // The deadline does not move when a frame is discarded, so stray replies cannot prolong the
      // wait.
      got.erase(got.begin(), got.begin() + static_cast<long>(frameLength));
    }
    const Ready waited = WaitFor(POLLIN, deadline);
    if (waited == Ready::Stopped) return Wait::Stopped;
    if (waited == Ready::Timeout) {
      // Discarded frames have left `got`, so strays alone still count as silence. A partial frame
      // is a BadReply, which makes Unanswered close the connection before its remainder could be
      // read as a new header.
      fault = got.empty() ? LinkFault::Timeout : LinkFault::BadReply;
      reason = got.empty() ? "no reply (timeout)"
                           : "reply cut short (" + std::to_string(got.size()) + " bytes)";
      return Wait::Timeout;
    }
    std::uint8_t chunk[512];
    const ssize_t n = waited == Ready::Failed ? -1 : recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      got.insert(got.end(), chunk, chunk + n);
      continue;
    }
    // The socket is non-blocking, so a read may find nothing even after poll reported input; the
    // wait resumes with the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    fault = LinkFault::Io;
    reason = "line error: " + std::string(n == 0 ? "connection closed by the server" : std::strerror(errno));
    // Closed is reserved for a connection lost with no part of a frame pending; after a partial
    // reply the result is Failed.
    if (got.empty() && (n == 0 || errno == ECONNRESET || errno == EPIPE)) return Wait::Closed;
    return Wait::Failed;
  }
}
