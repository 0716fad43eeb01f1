#include "line/LineTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "line/RtuLine.h"
#include "line/StopFlag.h"
#include "line/TcpLine.h"

std::unique_ptr<LineTransport> LineTransport::Make(const LineSettings& settings) {
  if (settings.serialDevice.empty()) return std::make_unique<TcpLine>(settings);
  return std::make_unique<RtuLine>(settings);
}

LineTransport::LineTransport(const LineSettings& settings) : settings_(settings) {}

LineTransport::~LineTransport() = default;

void LineTransport::PrintFrame(const char* direction, const std::uint8_t* bytes,
                               std::size_t length) {
  std::fprintf(stderr, "%s", direction);
  for (std::size_t i = 0; i < length; ++i) std::fprintf(stderr, " %02x", bytes[i]);
  std::fprintf(stderr, "\n");
}

bool LineTransport::Stopped() const { return settings_.stop != nullptr && settings_.stop->IsSet(); }

bool LineTransport::Open(std::string& reason) {
  if (fd_ >= 0) return true;
  return OpenLine(reason);
}

void LineTransport::Close() {
  if (fd_ < 0) return;
  CloseLine();
  fd_ = -1;
}

LineTransport::Ready LineTransport::WaitFor(short events, Clock::time_point deadline) const {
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

void LineTransport::DrainLine() {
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
}

bool LineTransport::Send(int unit, const ModbusRequest& request, std::string& reason) {
  sent_ = Frame(unit, request);
  const std::size_t length = sent_.size();
  if (settings_.debug) PrintFrame(">", sent_.data(), length);
  const long written = Write(sent_.data(), length);
  if (written == static_cast<long>(length)) return true;
  reason = "cannot send: " + std::string(written < 0 ? std::strerror(errno) : "short write");
  return false;
}

bool LineTransport::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                             std::string& reason) {
  return TransactWith(settings_.slave, request, reply, fault, reason);
}

bool LineTransport::TransactWith(int unit, const ModbusRequest& request, ReplyPdu& reply,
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
  for (bool reopened = false;;) {
    if (!Open(reason)) {
      if (Stopped()) fault = LinkFault::Stopped;
      return false;
    }
    const Wait held = BeforeRequest(unit, request, reply, fault, reason);
    if (held == Wait::Reply) {
      quietUntil_ = Clock::now() + settings_.pause;
      fault = LinkFault::None;
      return true;
    }
    if (held == Wait::Stopped) return false;
    if (held == Wait::Timeout) break;
    Close();
    // Found closed by the server while idle (its idle timeout, a gateway's
    // restart): a fresh one, before the request goes out.
    if (held == Wait::Closed && !reopened) {
      if (settings_.debug) std::fprintf(stderr, "(connection closed by the server; opening again)\n");
      reopened = true;
      continue;
    }
    return false;
  }

  for (int attempt = 0;; ++attempt) {
    if (!Send(unit, request, reason)) {
      Close();
      // A connection the server reset: once more, on a fresh one.
      std::string openReason;
      if (ResendsOnFreshConnection() && attempt == 0 && Open(openReason)) continue;
      fault = LinkFault::Io;
      return false;  // opened again for the next request
    }
    ++*reply.sent;
    const Clock::time_point deadline = Clock::now() + settings_.responseTimeout;
    const Wait waited = Receive(unit, reply, fault, reason, deadline);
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
        Unanswered(unit, fault);
        return false;
    }
  }
}

void LineTransport::Resync() {
  if (fd_ >= 0) DrainLine();
}
