#include "line/LibmodbusTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "line/ModbusPdu.h"
#include "line/RtuReplyScan.h"
#include "line/StopFlag.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a line stays quiet after a frame with a broken CRC before the
// wait ends on it: 3.5 characters are 4 ms at 9600 baud; a slow adapter
// may pause longer within a frame.
constexpr std::chrono::milliseconds kQuietAfterBadFrame{50};
// Bytes kept of a line that keeps talking without a frame: the largest RTU
// frame twice over.
constexpr std::size_t kRtuWindow = 2 * 256;

void PrintFrame(const char* direction, const std::uint8_t* bytes, std::size_t length) {
  std::fprintf(stderr, "%s", direction);
  for (std::size_t i = 0; i < length; ++i) std::fprintf(stderr, " %02x", bytes[i]);
  std::fprintf(stderr, "\n");
}

// A request as an RTU frame: address, PDU, CRC.
std::vector<std::uint8_t> RtuFrame(int unit, const ModbusRequest& request) {
  std::vector<std::uint8_t> frame(1 + 253 + 2);
  frame[0] = static_cast<std::uint8_t>(unit);
  std::size_t length = 1 + EncodeRequestPdu(request, frame.data() + 1);
  const std::uint16_t crc = RtuCrc(frame.data(), length);
  frame[length++] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[length++] = static_cast<std::uint8_t>(crc >> 8);
  frame.resize(length);
  return frame;
}

std::string Seconds(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(time.count()) / 1000);
  return text;
}

}  // namespace

LibmodbusTransport::LibmodbusTransport(const LineSettings& settings) : settings_(settings) {
  if (IsTcp()) {
    in_addr address{};
    if (inet_pton(AF_INET, settings_.tcpHost.c_str(), &address) != 1) {
      throw std::invalid_argument(Describe() + ": the host is no IPv4 address");
    }
    return;
  }
  ctx_ = modbus_new_rtu(settings_.serialDevice.c_str(), settings_.baud, 'N', 8, 1);
  if (ctx_ == nullptr) throw std::invalid_argument(Describe() + ": " + modbus_strerror(errno));
}

LibmodbusTransport::~LibmodbusTransport() {
  Close();
  if (ctx_ != nullptr) modbus_free(ctx_);
}

std::string LibmodbusTransport::Describe() const {
  const std::string unit = " unit " + std::to_string(settings_.slave);
  if (!IsTcp()) {
    return "RTU " + settings_.serialDevice + " " + std::to_string(settings_.baud) + " 8N1" + unit;
  }
  return "TCP " + settings_.tcpHost + ":" + std::to_string(settings_.tcpPort) + unit;
}

void LibmodbusTransport::CheckSetup() {
  if (IsTcp()) return;
  std::string reason;
  if (!Open(reason)) throw LineSetupError(reason);
}

bool LibmodbusTransport::Stopped() const {
  return settings_.stop != nullptr && settings_.stop->IsSet();
}

bool LibmodbusTransport::Open(std::string& reason) {
  if (fd_ >= 0) return true;
  if (IsTcp()) return OpenTcp(reason);
  if (modbus_connect(ctx_) != 0) {
    reason = "cannot open " + Describe() + ": " + modbus_strerror(errno);
    return false;
  }
  if (settings_.rs485 && modbus_rtu_set_serial_mode(ctx_, MODBUS_RTU_RS485) != 0) {
    reason = "cannot switch " + settings_.serialDevice + " to RS-485: " + modbus_strerror(errno);
    modbus_close(ctx_);
    return false;
  }
  fd_ = modbus_get_socket(ctx_);
  return true;
}

bool LibmodbusTransport::OpenTcp(std::string& reason) {
  // Not libmodbus's connect: its wait cannot be ended by a stop, and a
  // timeout leaves "Operation now in progress" as its reason.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(settings_.tcpPort));
  inet_pton(AF_INET, settings_.tcpHost.c_str(), &address.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = "cannot open " + Describe() + ": " + std::strerror(errno);
    return false;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      fd_ = fd;
      const Ready waited = WaitFor(POLLOUT, Clock::now() + settings_.responseTimeout);
      fd_ = -1;
      socklen_t size = sizeof error;
      if (waited == Ready::Stopped) {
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

void LibmodbusTransport::Close() {
  if (fd_ < 0) return;
  if (IsTcp()) {
    close(fd_);
  } else {
    modbus_close(ctx_);
  }
  fd_ = -1;
}

LibmodbusTransport::Ready LibmodbusTransport::WaitFor(short events, Clock::time_point deadline) const {
  pollfd polled[2] = {{fd_, events, 0}, {-1, POLLIN, 0}};
  if (settings_.stop != nullptr) polled[1].fd = settings_.stop->Descriptor();
  for (;;) {
    if (Stopped()) return Ready::Stopped;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Ready::Timeout;
    const int ready = poll(polled, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return Ready::Failed;
    if (ready > 0 && polled[0].revents != 0) return Ready::Yes;
  }
}

void LibmodbusTransport::DrainLine() {
  // The rest of a broken reply may still be on its way: read until the line
  // has been quiet for a while, so that none of it is taken for the next
  // reply. Bounded, for a chattering line.
  const auto giveUp = Clock::now() + std::chrono::seconds(1);
  while (fd_ >= 0 && Clock::now() < giveUp && !Stopped()) {
    pollfd poll{fd_, POLLIN, 0};
    if (::poll(&poll, 1, 20) <= 0) break;
    std::uint8_t discard[256];
    if (read(fd_, discard, sizeof discard) <= 0) break;
  }
  if (!IsTcp() && fd_ >= 0) modbus_flush(ctx_);
}

bool LibmodbusTransport::ClearTcpInput() {
  for (;;) {
    std::uint8_t discard[256];
    const ssize_t got = recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (got > 0) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

bool LibmodbusTransport::Send(int unit, const ModbusRequest& request, std::string& reason) {
  if (IsTcp()) {
    // The MBAP header is written here, so that the transaction id the reply
    // must carry is known.
    ++transactionId_;
    std::uint8_t frame[7 + 253];
    const std::size_t pduLength = EncodeRequestPdu(request, frame + 7);
    frame[0] = static_cast<std::uint8_t>(transactionId_ >> 8);
    frame[1] = static_cast<std::uint8_t>(transactionId_ & 0xFF);
    frame[2] = frame[3] = 0;  // the Modbus protocol
    frame[4] = static_cast<std::uint8_t>((pduLength + 1) >> 8);
    frame[5] = static_cast<std::uint8_t>((pduLength + 1) & 0xFF);
    frame[6] = static_cast<std::uint8_t>(unit);
    sent_.assign(frame, frame + 7 + pduLength);
  } else {
    sent_ = RtuFrame(unit, request);
  }
  const std::size_t length = sent_.size();
  if (settings_.debug) PrintFrame(">", sent_.data(), length);
  const ssize_t written = IsTcp() ? ::send(fd_, sent_.data(), length, MSG_NOSIGNAL)
                                  : write(fd_, sent_.data(), length);
  if (written == static_cast<ssize_t>(length)) return true;
  reason = "cannot send: " + std::string(written < 0 ? std::strerror(errno) : "short write");
  return false;
}

bool LibmodbusTransport::Transact(const ModbusRequest& request, ReplyPdu& reply,
                                  LinkFault& fault, std::string& reason) {
  return TransactWith(settings_.slave, request, reply, fault, reason);
}

bool LibmodbusTransport::TransactWith(int unit, const ModbusRequest& request, ReplyPdu& reply,
                                      LinkFault& fault, std::string& reason) {
  reply.echoSkipped = false;
  reply.sent = 0;
  fault = LinkFault::Stopped;
  reason = "stopped";
  // The quiet time after the last reply; a stop ends it, and nothing more
  // goes out.
  if (settings_.stop != nullptr) {
    if (!settings_.stop->SleepUntil(quietUntil_)) return false;
  } else {
    std::this_thread::sleep_until(quietUntil_);
  }
  fault = LinkFault::Unsent;
  if (IsTcp() && fd_ >= 0 && !ClearTcpInput()) {
    // The server closed the connection while it was idle (its idle timeout,
    // a gateway's restart): a fresh one, before the request goes out.
    if (settings_.debug) std::fprintf(stderr, "(connection closed by the server; opening again)\n");
    Close();
  }
  if (!Open(reason)) {
    if (Stopped()) fault = LinkFault::Stopped;
    return false;
  }
  if (!IsTcp()) {
    const Wait held = AwaitLateReply(unit, RtuFrame(unit, request), reply, fault, reason);
    if (held == Wait::Reply) {
      quietUntil_ = Clock::now() + settings_.pause;
      fault = LinkFault::None;
      return true;
    }
    if (held == Wait::Stopped) return false;
    if (held == Wait::Failed) {
      Close();
      return false;
    }
  }

  for (int attempt = 0;; ++attempt) {
    if (!Send(unit, request, reason)) {
      Close();
      // A connection the server reset: once more, on a fresh one.
      std::string openReason;
      if (IsTcp() && attempt == 0 && Open(openReason)) continue;
      fault = LinkFault::Io;
      return false;  // opened again for the next request
    }
    ++*reply.sent;
    const Clock::time_point deadline = Clock::now() + settings_.responseTimeout;
    const Wait waited = IsTcp() ? ReceiveTcp(unit, reply, fault, reason, deadline)
                                : ReceiveRtu(unit, reply, fault, reason, deadline);
    quietUntil_ = Clock::now() + settings_.pause;
    switch (waited) {
      case Wait::Reply:
        fault = LinkFault::None;
        return true;
      case Wait::Stopped:
        fault = LinkFault::Stopped;
        reason = "stopped";
        return false;
      case Wait::Closed: {
        Close();
        // Closed before any byte of the reply: the request most likely met
        // a connection the server had already given up. Once more, fresh.
        std::string openReason;
        if (attempt == 0 && Open(openReason)) {
          if (settings_.debug) std::fprintf(stderr, "(connection closed by the server; sending again)\n");
          continue;
        }
        fault = Stopped() ? LinkFault::Stopped : LinkFault::Io;
        reason = "line error: connection closed by the server";
        return false;
      }
      case Wait::Failed:
        Close();
        return false;
      case Wait::Timeout:
        // Silence, or bytes that held no reply: the unit may be busy still,
        // and answer after all.
        if (!IsTcp() && (fault == LinkFault::Timeout || fault == LinkFault::Noise)) {
          lateReplies_[unit] = {sent_, Clock::now() + settings_.responseTimeout};
        }
        if (fault == LinkFault::BadReply && IsTcp()) {
          Close();  // a stream whose framing was not understood is out of step for good
        } else if (fault == LinkFault::Crc || fault == LinkFault::BadReply) {
          DrainLine();
        }
        return false;
    }
  }
}

LibmodbusTransport::Wait LibmodbusTransport::AwaitLateReply(int unit,
                                                            const std::vector<std::uint8_t>& frame,
                                                            ReplyPdu& reply, LinkFault& fault,
                                                            std::string& reason) {
  const auto late = lateReplies_.find(unit);
  if (late != lateReplies_.end()) {
    std::vector<std::uint8_t> got;
    RtuReplyScan scan;
    for (;;) {
      scan = ScanRtuReply(got.data(), got.size(), unit, nullptr, 0, LineEcho::No);
      if (scan.state == RtuReplyScan::State::Found) break;
      const Ready waited = WaitFor(POLLIN, late->second.until);
      if (waited == Ready::Stopped) {
        fault = LinkFault::Stopped;
        reason = "stopped";
        return Wait::Stopped;
      }
      if (waited == Ready::Timeout) break;
      std::uint8_t chunk[256];
      const ssize_t n = waited == Ready::Failed ? -1 : read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        fault = LinkFault::Io;
        reason = "line error: " + std::string(n < 0 ? std::strerror(errno) : "the serial device went away");
        lateReplies_.erase(late);
        return Wait::Failed;
      }
      got.insert(got.end(), chunk, chunk + n);
      if (got.size() > kRtuWindow) got.erase(got.begin(), got.end() - kRtuWindow / 2);
    }
    const bool answersThis = late->second.request == frame;
    lateReplies_.erase(late);
    if (scan.state == RtuReplyScan::State::Found) {
      if (settings_.debug) {
        std::fprintf(stderr, "(a late reply%s)\n", answersThis ? ", to this request" : ": dropped");
        PrintFrame("<", got.data() + scan.offset, scan.length);
      }
      if (answersThis) {
        reply.length = scan.length - 3;
        std::copy(got.begin() + static_cast<long>(scan.offset) + 1,
                  got.begin() + static_cast<long>(scan.offset + scan.length) - 2,
                  reply.bytes.begin());
        modbus_flush(ctx_);
        return Wait::Reply;
      }
    }
  }
  // Anything else waiting answers nothing now.
  modbus_flush(ctx_);
  return Wait::Timeout;
}

LibmodbusTransport::Wait LibmodbusTransport::ReceiveRtu(int unit, ReplyPdu& reply,
                                                        LinkFault& fault, std::string& reason,
                                                        Clock::time_point deadline) {
  std::vector<std::uint8_t> got;
  bool trimmed = false;  // the start of what arrived was dropped: no echo to look for
  RtuReplyScan scan;
  for (;;) {
    scan = ScanRtuReply(got.data(), got.size(), unit, sent_.data(), trimmed ? 0 : sent_.size(),
                        lineEcho_);
    reply.echoSkipped = scan.echoSkipped;
    // A lone copy of a single write waits out the deadline: a second copy
    // or an exception after it would make it the echo.
    if (scan.state == RtuReplyScan::State::Found && !scan.loneCopy) break;
    // After a whole frame with a broken CRC, and nothing else under way, a
    // quiet line ends the wait early: the unit said what it had to say.
    Clock::time_point until = deadline;
    if (scan.badCrc && scan.state == RtuReplyScan::State::Nothing) {
      until = std::min(deadline, Clock::now() + kQuietAfterBadFrame);
    }
    const Ready waited = WaitFor(POLLIN, until);
    if (waited == Ready::Stopped) return Wait::Stopped;
    if (waited == Ready::Timeout) break;
    if (waited == Ready::Failed) {
      fault = LinkFault::Io;
      reason = "line error: " + std::string(std::strerror(errno));
      return Wait::Failed;
    }
    std::uint8_t chunk[256];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      fault = LinkFault::Io;
      reason = "line error: " + std::string(n < 0 ? std::strerror(errno) : "the serial device went away");
      return Wait::Failed;
    }
    got.insert(got.end(), chunk, chunk + n);
    if (got.size() > kRtuWindow) {
      got.erase(got.begin(), got.end() - kRtuWindow / 2);
      trimmed = true;
    }
  }
  if (scan.state == RtuReplyScan::State::Found) {
    if (!trimmed && !scan.loneCopy) {
      if (scan.echoSkipped) {
        lineEcho_ = LineEcho::Yes;
      } else if (lineEcho_ == LineEcho::Unknown) {
        lineEcho_ = LineEcho::No;
      }
    }
    if (settings_.debug) {
      if (scan.echoSkipped) PrintFrame("< (echo)", got.data() + scan.echoEnd - sent_.size(), sent_.size());
      if (scan.offset > scan.echoEnd) std::fprintf(stderr, "(noise passed over)\n");
      if (scan.loneCopy) std::fprintf(stderr, "(a lone copy of the request: taken for the reply)\n");
      PrintFrame("<", got.data() + scan.offset, scan.length);
    }
    // Address first, CRC last: the PDU between.
    reply.length = scan.length - 3;
    std::copy(got.begin() + static_cast<long>(scan.offset) + 1,
              got.begin() + static_cast<long>(scan.offset + scan.length) - 2, reply.bytes.begin());
    return Wait::Reply;
  }
  // What went out with the request (the driver's noise, its echo) is not
  // the unit's.
  const std::size_t echoed = scan.echoEnd;
  if (settings_.debug && got.size() > echoed) PrintFrame("< (no reply in)", got.data(), got.size());
  if (got.size() <= echoed) {
    fault = LinkFault::Timeout;
    reason = "no reply (timeout)";
  } else if (scan.badCrc && scan.state == RtuReplyScan::State::Nothing) {
    fault = LinkFault::Crc;
    reason = "reply with a bad CRC";
  } else if (scan.state == RtuReplyScan::State::Pending && scan.pendingNeed > 0) {
    fault = LinkFault::BadReply;
    reason = "reply cut short (" + std::to_string(scan.pendingHave) + " of " +
             std::to_string(scan.pendingNeed) + " bytes)";
  } else {
    fault = LinkFault::Noise;
    reason = "line noise (" + std::to_string(got.size() - echoed) + " bytes, no reply in them)";
  }
  return Wait::Timeout;
}

LibmodbusTransport::Wait LibmodbusTransport::ReceiveTcp(int unit, ReplyPdu& reply,
                                                        LinkFault& fault, std::string& reason,
                                                        Clock::time_point deadline) {
  std::vector<std::uint8_t> got;
  for (;;) {
    // Whole frames first: the MBAP header gives each one's length.
    while (got.size() >= 7) {
      const unsigned protocol = (got[2] << 8) | got[3];
      const unsigned length = (got[4] << 8) | got[5];  // unit id and PDU
      if (protocol != 0 || length < 2 || length > 254) {
        if (settings_.debug) PrintFrame("< (out of step)", got.data(), got.size());
        fault = LinkFault::BadReply;
        reason = "malformed reply: not a Modbus TCP frame";
        return Wait::Timeout;
      }
      if (got.size() < 6 + length) break;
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
      got.erase(got.begin(), got.begin() + static_cast<long>(frameLength));
    }
    const Ready waited = WaitFor(POLLIN, deadline);
    if (waited == Ready::Stopped) return Wait::Stopped;
    if (waited == Ready::Timeout) {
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
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    fault = LinkFault::Io;
    reason = "line error: " + std::string(n == 0 ? "connection closed by the server" : std::strerror(errno));
    if (got.empty() && (n == 0 || errno == ECONNRESET || errno == EPIPE)) return Wait::Closed;
    return Wait::Failed;
  }
}

void LibmodbusTransport::Resync() {
  if (fd_ >= 0) DrainLine();
}
