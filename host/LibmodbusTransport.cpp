#include "host/LibmodbusTransport.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "host/ModbusPdu.h"

namespace {

void PrintFrame(const char* direction, const std::uint8_t* bytes, int length) {
  std::fprintf(stderr, "%s", direction);
  for (int i = 0; i < length; ++i) std::fprintf(stderr, " %02x", bytes[i]);
  std::fprintf(stderr, "\n");
}

}  // namespace

LibmodbusTransport::LibmodbusTransport(const LineSettings& settings) : settings_(settings) {
  if (!settings_.serialDevice.empty()) {
    ctx_ = modbus_new_rtu(settings_.serialDevice.c_str(), settings_.baud, 'N', 8, 1);
  } else {
    ctx_ = modbus_new_tcp(settings_.tcpHost.c_str(), settings_.tcpPort);
  }
  if (ctx_ == nullptr) throw std::invalid_argument(Describe() + ": " + modbus_strerror(errno));
  if (modbus_set_slave(ctx_, settings_.slave) != 0) {
    const std::string reason = modbus_strerror(errno);
    modbus_free(ctx_);
    throw std::invalid_argument(Describe() + ": " + reason);
  }
}

LibmodbusTransport::~LibmodbusTransport() {
  Close();
  modbus_free(ctx_);
}

std::string LibmodbusTransport::Describe() const {
  const std::string unit = " unit " + std::to_string(settings_.slave);
  if (!settings_.serialDevice.empty()) {
    return "RTU " + settings_.serialDevice + " " + std::to_string(settings_.baud) + " 8N1" + unit;
  }
  return "TCP " + settings_.tcpHost + ":" + std::to_string(settings_.tcpPort) + unit;
}

bool LibmodbusTransport::Open(std::string& reason) {
  if (connected_) return true;
  // libmodbus waits for a TCP connection as long as for a reply: the line's
  // own timeout, not what the last wait for a reply left behind.
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(settings_.responseTimeout);
  modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(timeout.count() / 1000000),
                              static_cast<std::uint32_t>(timeout.count() % 1000000));
  if (modbus_connect(ctx_) != 0) {
    reason = "cannot open " + Describe() + ": " + modbus_strerror(errno);
    return false;
  }
  if (settings_.rs485 && modbus_rtu_set_serial_mode(ctx_, MODBUS_RTU_RS485) != 0) {
    reason = "cannot switch " + settings_.serialDevice + " to RS-485: " + modbus_strerror(errno);
    modbus_close(ctx_);
    return false;
  }
  connected_ = true;
  return true;
}

void LibmodbusTransport::DrainLine() {
  // The rest of a broken reply may still be on its way: read until the line
  // has been quiet for a while (3.5 characters at 9600 baud are 4 ms), so
  // that none of it is taken for the next reply. Bounded, for a chattering line.
  const int fd = modbus_get_socket(ctx_);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (fd >= 0 && std::chrono::steady_clock::now() < giveUp) {
    pollfd poll{fd, POLLIN, 0};
    if (::poll(&poll, 1, 20) <= 0) break;
    std::uint8_t discard[256];
    if (read(fd, discard, sizeof discard) <= 0) break;
  }
  modbus_flush(ctx_);
}

void LibmodbusTransport::Close() {
  if (connected_) modbus_close(ctx_);
  connected_ = false;
}

bool LibmodbusTransport::Send(int unit, const ModbusRequest& request, std::string& reason) {
  std::uint8_t frame[7 + 253];
  int length = 0;
  if (IsTcp()) {
    // The MBAP header is written here rather than by libmodbus, so that the
    // transaction id the reply must carry is known.
    ++transactionId_;
    const std::size_t pduLength = EncodeRequestPdu(request, frame + 7);
    frame[0] = static_cast<std::uint8_t>(transactionId_ >> 8);
    frame[1] = static_cast<std::uint8_t>(transactionId_ & 0xFF);
    frame[2] = frame[3] = 0;  // the Modbus protocol
    frame[4] = static_cast<std::uint8_t>((pduLength + 1) >> 8);
    frame[5] = static_cast<std::uint8_t>((pduLength + 1) & 0xFF);
    frame[6] = static_cast<std::uint8_t>(unit);
    length = 7 + static_cast<int>(pduLength);
    if (settings_.debug) PrintFrame(">", frame, length);
    const ssize_t sent = ::send(modbus_get_socket(ctx_), frame, static_cast<std::size_t>(length),
                                MSG_NOSIGNAL);
    if (sent == length) return true;
    reason = "cannot send: " + std::string(sent < 0 ? modbus_strerror(errno) : "short write");
    return false;
  }
  frame[0] = static_cast<std::uint8_t>(unit);
  length = 1 + static_cast<int>(EncodeRequestPdu(request, frame + 1));
  if (settings_.debug) PrintFrame(">", frame, length);
  if (modbus_send_raw_request(ctx_, frame, length) >= 0) return true;
  reason = "cannot send: " + std::string(modbus_strerror(errno));
  return false;
}

int LibmodbusTransport::ReceiveOwnReply(int unit, std::uint8_t* adu,
                                        std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const int header = modbus_get_header_length(ctx_);
  for (;;) {
    const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(left / 1000000),
                                static_cast<std::uint32_t>(left % 1000000));
    const int received = modbus_receive_confirmation(ctx_, adu);
    if (received < 0) return received;
    // libmodbus gives 0 for an RTU frame addressed to another unit, and
    // checks neither the transaction id nor the unit id of a TCP reply.
    bool ours = received >= header && adu[header - 1] == unit;
    if (ours && IsTcp()) ours = ((adu[0] << 8) | adu[1]) == transactionId_;
    if (ours) return received;
    if (settings_.debug) {
      std::fprintf(stderr, "(discarded: not the reply to this request)\n");
      if (received > 0) PrintFrame("<", adu, received - ChecksumLength());
    }
  }
}

bool LibmodbusTransport::Transact(const ModbusRequest& request, ReplyPdu& reply,
                                  LinkFault& fault, std::string& reason) {
  return TransactWith(settings_.slave, request, reply, fault, reason);
}

bool LibmodbusTransport::TransactWith(int unit, const ModbusRequest& request, ReplyPdu& reply,
                                      LinkFault& fault, std::string& reason) {
  fault = LinkFault::Io;
  if (!Open(reason)) return false;
  // libmodbus filters RTU frames on this address.
  if (modbus_set_slave(ctx_, unit) != 0) {
    reason = "cannot address unit " + std::to_string(unit) + ": " + modbus_strerror(errno);
    return false;
  }
  std::this_thread::sleep_until(quietUntil_);
  // A late reply to an earlier request may be waiting: it answers nothing now.
  modbus_flush(ctx_);
  if (!Send(unit, request, reason)) {
    Close();
    return false;
  }

  std::uint8_t adu[MODBUS_MAX_ADU_LENGTH];
  const int received =
      ReceiveOwnReply(unit, adu, std::chrono::steady_clock::now() + settings_.responseTimeout);
  quietUntil_ = std::chrono::steady_clock::now() + settings_.pause;
  if (received < 0) {
    const int error = errno;
    if (error == ETIMEDOUT) {
      reason = "no reply (timeout)";
      fault = LinkFault::Timeout;
    } else if (error == EMBBADCRC) {
      reason = "reply with a bad CRC";
      fault = LinkFault::Crc;
    } else if (error == EMBBADDATA || error == EMBMDATA || error == EMBBADEXC) {
      reason = "malformed reply: " + std::string(modbus_strerror(error));
      fault = LinkFault::BadReply;
      // A TCP stream whose framing was not understood is out of step for good.
      if (IsTcp()) Close();
    } else {
      reason = "line error: " + std::string(modbus_strerror(error));
      Close();  // opened again for the next request
      return false;
    }
    Resync();
    return false;
  }
  const int checksum = ChecksumLength();
  if (settings_.debug) PrintFrame("<", adu, received - checksum);

  const int header = modbus_get_header_length(ctx_);
  const int pduLength = received - header - checksum;
  if (pduLength < 1 || pduLength > static_cast<int>(reply.bytes.size())) {
    reason = "reply too short";
    fault = LinkFault::BadReply;
    Resync();
    return false;
  }
  std::copy(adu + header, adu + header + pduLength, reply.bytes.begin());
  reply.length = static_cast<std::size_t>(pduLength);
  fault = LinkFault::None;
  return true;
}

void LibmodbusTransport::Resync() {
  if (connected_) DrainLine();
}
