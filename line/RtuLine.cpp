#include "line/RtuLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "line/ModbusPdu.h"

namespace {

// How long a line stays quiet after a frame with a broken CRC before the
// wait ends on it: 3.5 characters are 4 ms at 9600 baud; a slow adapter
// may pause longer within a frame.
constexpr std::chrono::milliseconds kQuietAfterBadFrame{50};
// Bytes kept of a line that keeps talking without a frame: the largest RTU
// frame twice over.
constexpr std::size_t kRtuWindow = 2 * 256;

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

}  // namespace

RtuLine::RtuLine(const LineSettings& settings) : LineTransport(settings) {
  ctx_ = modbus_new_rtu(settings_.serialDevice.c_str(), settings_.baud, settings_.parity, 8,
                        settings_.stopBits);
  if (ctx_ == nullptr) throw std::invalid_argument(Describe() + ": " + modbus_strerror(errno));
}

RtuLine::~RtuLine() {
  Close();
  modbus_free(ctx_);
}

std::string RtuLine::Describe() const {
  return "RTU " + settings_.serialDevice + " " + std::to_string(settings_.baud) + " 8" +
         settings_.parity + std::to_string(settings_.stopBits) + " unit " +
         std::to_string(settings_.slave);
}

void RtuLine::CheckSetup() {
  std::string reason;
  if (!Open(reason)) throw LineSetupError(reason);
}

bool RtuLine::OpenLine(std::string& reason) {
  if (modbus_connect(ctx_) != 0) {
    reason = "cannot open " + Describe() + ": " + modbus_strerror(errno);
    return false;
  }
  // One master per line: another program that polls this device (a
  // service's hubhost) holds its lock, and requests of two masters would
  // meet on the wire. The lock goes with the descriptor when it closes.
  if (flock(modbus_get_socket(ctx_), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    reason = "cannot open " + Describe() + ": " +
             (error == EWOULDBLOCK ? std::string("in use by another program (it holds the device's lock)")
                                   : std::string(std::strerror(error)));
    modbus_close(ctx_);
    return false;
  }
  if (settings_.rs485 && modbus_rtu_set_serial_mode(ctx_, MODBUS_RTU_RS485) != 0) {
    reason = "cannot switch " + settings_.serialDevice + " to RS-485: " + modbus_strerror(errno);
    modbus_close(ctx_);
    return false;
  }
  fd_ = modbus_get_socket(ctx_);
  if (settings_.debug) std::fprintf(stderr, "(opened %s)\n", Describe().c_str());
  return true;
}

void RtuLine::CloseLine() { modbus_close(ctx_); }

void RtuLine::Resync() {
  LineTransport::Resync();
  if (fd_ >= 0) modbus_flush(ctx_);
}

std::vector<std::uint8_t> RtuLine::Frame(int unit, const ModbusRequest& request) {
  return RtuFrame(unit, request);
}

long RtuLine::Write(const std::uint8_t* bytes, std::size_t length) {
  return static_cast<long>(write(fd_, bytes, length));
}

void RtuLine::Unanswered(int unit, LinkFault fault) {
  // Silence, bytes that held no reply, or a reply cut short (the unit may
  // have broken off what it began): the unit may be busy still, and answer
  // whole after all. The window takes in the quiet time after this wait,
  // which comes before the next request.
  if (fault == LinkFault::Timeout || fault == LinkFault::Noise || fault == LinkFault::BadReply) {
    lateReplies_[unit] = {sent_, Clock::now() + settings_.pause + settings_.responseTimeout};
  } else if (fault == LinkFault::Crc) {
    DrainLine();
    if (fd_ >= 0) modbus_flush(ctx_);
  }
}

RtuLine::Wait RtuLine::BeforeRequest(int unit, const ModbusRequest& request, ReplyPdu& reply,
                                     LinkFault& fault, std::string& reason) {
  const std::vector<std::uint8_t> frame = RtuFrame(unit, request);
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
        return Wait::Failed;  // closed by the caller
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

RtuLine::Wait RtuLine::Receive(int unit, ReplyPdu& reply, LinkFault& fault, std::string& reason,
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
