// modbus-peer: a Modbus unit for the line tests, written apart from the
// project's transport and PDU code (its own framing, its own CRC), so that
// a mistake there cannot hide on both sides of a test. It answers reads
// (function 3) with zeros and writes (6, 16) as a unit does, one request at
// a time in the order they came, and misbehaves as asked:
//
//   modbus-peer (--rtu DEVICE | --tcp PORT_FILE) [--log FILE] [MISBEHAVIOUR ...]
//     --units LIST        addresses answered (default 1), e.g. 1,2,3
//     --own-addresses     every register holds its own address, not zero
//     --slow ADDRESS:MS   a read that covers ADDRESS is answered MS after it
//                         came; requests that come meanwhile wait their turn
//     --slow-start HEX    RTU: bytes sent as soon as a slow block's request
//                         came, before its wait (a reply begun, broken off)
//     --silent            answer nothing
//     --babble            answer nothing; after the first request, a byte
//                         every quarter second: ff 03 fa 00 00 ...
//     --noise-before HEX  bytes sent before every reply
//     --noise-after HEX   bytes sent after every reply
//     --echo              RTU: every request sent back before its reply
//     --drop LIST         requests (counted from 1) left unanswered
//     --drop-rate P       each reply left out with probability P (fixed seed)
//     --exception CODE    every request answered with this exception
//     --close-after N     TCP: the connection closed after N requests
//     --close-unanswered N  TCP: the connection closed on request N, unanswered
//     --full              TCP: a listener whose queue is full: connects hang
//
// TCP listens on 127.0.0.1, port chosen by the system, written to PORT_FILE.
// The log has one line per request: the wall-clock time in milliseconds,
// the unit and the function.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Config {
  std::string rtu, portFile, log;
  std::set<int> units{1};
  bool silent = false, babble = false, echo = false, full = false;
  Bytes noiseBefore, noiseAfter, noiseBeforeEcho;
  int delayMs = 0;
  bool ownAddresses = false;
  long slowAddress = -1;
  int slowMs = 0;
  Bytes slowStart;
  std::size_t cut = 0;
  std::set<unsigned long> drop;
  double dropRate = 0;
  int exception = 0;
  unsigned long closeAfter = 0;
  unsigned long closeUnanswered = 0;
};

std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  while (n--) {
    crc ^= *p++;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

Bytes Hex(const char* text) {
  Bytes bytes;
  for (std::size_t i = 0; text[i] && text[i + 1]; i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(std::string(text + i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

std::set<int> List(const char* text) {
  std::set<int> values;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    values.insert(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return values;
}

void Put(int fd, const Bytes& bytes) {
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) std::perror("modbus-peer: write");
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reply PDU to a request PDU; empty when the request makes no sense.
Bytes Answer(const Config& config, const std::uint8_t* pdu, std::size_t length) {
  if (config.exception != 0) return {static_cast<std::uint8_t>(pdu[0] | 0x80), static_cast<std::uint8_t>(config.exception)};
  if (pdu[0] == 3 && length == 5) {
    const unsigned count = (pdu[3] << 8) | pdu[4];
    Bytes reply{3, static_cast<std::uint8_t>(2 * count)};
    const unsigned start = (pdu[1] << 8) | pdu[2];
    for (unsigned address = start; address < start + count; ++address) {
      const unsigned word = config.ownAddresses ? address & 0xFFFF : 0;
      reply.push_back(static_cast<std::uint8_t>(word >> 8));
      reply.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    return reply;
  }
  if (pdu[0] == 6 && length == 5) return Bytes(pdu, pdu + 5);
  if (pdu[0] == 16 && length >= 6) return Bytes(pdu, pdu + 5);
  return {static_cast<std::uint8_t>(pdu[0] | 0x80), 1};
}

// Whether the request is a read that covers the slow block.
bool IsSlowBlock(const Config& config, const std::uint8_t* pdu, std::size_t length) {
  if (config.slowAddress < 0 || pdu[0] != 3 || length != 5) return false;
  const long start = (pdu[1] << 8) | pdu[2], count = (pdu[3] << 8) | pdu[4];
  return config.slowAddress >= start && config.slowAddress < start + count;
}

// The slow block's wait: from when the request was taken up, on the
// monotonic clock, so that the peer's own work does not add to it.
void AwaitSlowBlock(const Config& config, const std::uint8_t* pdu, std::size_t length,
                    const timespec& takenUp) {
  if (!IsSlowBlock(config, pdu, length)) return;
  timespec until = takenUp;
  until.tv_sec += config.slowMs / 1000;
  until.tv_nsec += (config.slowMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    ++until.tv_sec;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

class Peer {
 public:
  explicit Peer(const Config& config) : config_(config), random_(7) {
    if (!config.log.empty()) log_ = std::fopen(config.log.c_str(), "a");
  }

  // A request arrived; returns the reply PDU to send, or none.
  bool Handle(int unit, const std::uint8_t* pdu, std::size_t length, Bytes& reply) {
    timespec takenUp{};
    clock_gettime(CLOCK_MONOTONIC, &takenUp);
    ++count_;
    if (log_) {
      std::fprintf(log_, "%lld %d %d\n", NowMs(), unit, pdu[0]);
      std::fflush(log_);
    }
    if (config_.silent || config_.babble || !config_.units.count(unit)) return false;
    if (config_.drop.count(count_)) return false;
    if (config_.dropRate > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < config_.dropRate) return false;
    reply = Answer(config_, pdu, length);
    AwaitSlowBlock(config_, pdu, length, takenUp);
    return true;
  }
  unsigned long Count() const { return count_; }

 private:
  const Config& config_;
  std::mt19937 random_;
  FILE* log_ = nullptr;
  unsigned long count_ = 0;
};

// RTU: a request's length from its function: 8 bytes, or 9 plus the byte
// count of a multiple write.
void ServeRtu(const Config& config) {
  const int fd = open(config.rtu.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::perror("modbus-peer: open");
    std::exit(1);
  }
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  Peer peer(config);
  Bytes in;
  bool babbling = false;
  std::size_t babbled = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 250) == 0) {
      if (babbling) {
        static const std::uint8_t kStart[] = {0xFF, 0x03, 0xFA};
        Put(fd, {babbled < 3 ? kStart[babbled] : std::uint8_t(0)});
        ++babbled;
      }
      in.clear();  // a pause ends a frame
      continue;
    }
    std::uint8_t chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    in.insert(in.end(), chunk, chunk + n);
    while (in.size() >= 8) {
      const std::size_t need = in[1] == 16 ? 9u + in[6] : 8u;
      if (in.size() < need) break;
      const std::uint16_t crc = Crc16(in.data(), need - 2);
      if (in[need - 2] != (crc & 0xFF) || in[need - 1] != (crc >> 8)) {
        in.clear();
        break;
      }
      Bytes frame(in.begin(), in.begin() + static_cast<long>(need));
      in.erase(in.begin(), in.begin() + static_cast<long>(need));
      if (config.echo) {
        Put(fd, config.noiseBeforeEcho);
        Put(fd, frame);
      }
      if (config.babble) babbling = true;
      if (config.units.count(frame[0]) && IsSlowBlock(config, frame.data() + 1, need - 3)) {
        Put(fd, config.slowStart);
      }
      Bytes pdu;
      if (!peer.Handle(frame[0], frame.data() + 1, need - 3, pdu)) continue;
      Bytes reply{frame[0]};
      reply.insert(reply.end(), pdu.begin(), pdu.end());
      const std::uint16_t replyCrc = Crc16(reply.data(), reply.size());
      reply.push_back(static_cast<std::uint8_t>(replyCrc & 0xFF));
      reply.push_back(static_cast<std::uint8_t>(replyCrc >> 8));
      if (config.cut > 0 && config.cut < reply.size()) reply.resize(config.cut);
      Put(fd, config.noiseBefore);
      if (config.delayMs > 0) usleep(static_cast<useconds_t>(config.delayMs) * 1000);
      Put(fd, reply);
      Put(fd, config.noiseAfter);
    }
  }
}

void ServeTcp(const Config& config) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, config.full ? 0 : 4) != 0) {
    std::perror("modbus-peer: listen");
    std::exit(1);
  }
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::vector<int> fillers;
  if (config.full) {
    // Connections that are never accepted fill the queue: the next
    // connect gets no answer to its SYN and waits.
    for (int i = 0; i < 4; ++i) {
      const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers.push_back(filler);
    }
  }
  FILE* portFile = std::fopen(config.portFile.c_str(), "w");
  std::fprintf(portFile, "%d\n", ntohs(address.sin_port));
  std::fclose(portFile);
  if (config.full) {
    for (;;) pause();
  }
  Peer peer(config);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    unsigned long served = 0;
    Bytes in;
    for (;;) {
      std::uint8_t chunk[512];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      in.insert(in.end(), chunk, chunk + n);
      bool closed = false;
      while (in.size() >= 7) {
        const std::size_t need = 6u + ((in[4] << 8) | in[5]);
        if (in.size() < need) break;
        Bytes frame(in.begin(), in.begin() + static_cast<long>(need));
        in.erase(in.begin(), in.begin() + static_cast<long>(need));
        Bytes pdu;
        const bool answers = peer.Handle(frame[6], frame.data() + 7, need - 7, pdu);
        if (config.closeUnanswered != 0 && peer.Count() == config.closeUnanswered) {
          closed = true;
          break;
        }
        if (answers) {
          Bytes reply(frame.begin(), frame.begin() + 7);
          reply[4] = static_cast<std::uint8_t>((pdu.size() + 1) >> 8);
          reply[5] = static_cast<std::uint8_t>((pdu.size() + 1) & 0xFF);
          reply.insert(reply.end(), pdu.begin(), pdu.end());
          Put(fd, reply);
        }
        if (config.closeAfter != 0 && ++served == config.closeAfter) {
          closed = true;
          break;
        }
      }
      if (closed) break;
    }
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    bool takes = true;
    if (arg == "--rtu") config.rtu = value;
    else if (arg == "--tcp") config.portFile = value;
    else if (arg == "--log") config.log = value;
    else if (arg == "--units") config.units = List(value);
    else if (arg == "--noise-before") config.noiseBefore = Hex(value);
    else if (arg == "--noise-after") config.noiseAfter = Hex(value);
    else if (arg == "--noise-before-echo") config.noiseBeforeEcho = Hex(value);
    else if (arg == "--delay") config.delayMs = std::atoi(value);
    else if (arg == "--slow") {
      config.slowAddress = std::strtol(value, nullptr, 10);
      const char* ms = std::strchr(value, ':');
      config.slowMs = ms != nullptr ? std::atoi(ms + 1) : 0;
    }
    else if (arg == "--slow-start") config.slowStart = Hex(value);
    else if (arg == "--cut") config.cut = std::strtoul(value, nullptr, 10);
    else if (arg == "--drop") for (int d : List(value)) config.drop.insert(static_cast<unsigned long>(d));
    else if (arg == "--drop-rate") config.dropRate = std::atof(value);
    else if (arg == "--exception") config.exception = std::atoi(value);
    else if (arg == "--close-after") config.closeAfter = std::strtoul(value, nullptr, 10);
    else if (arg == "--close-unanswered") config.closeUnanswered = std::strtoul(value, nullptr, 10);
    else {
      takes = false;
      if (arg == "--silent") config.silent = true;
      else if (arg == "--babble") config.babble = true;
      else if (arg == "--echo") config.echo = true;
      else if (arg == "--full") config.full = true;
      else if (arg == "--own-addresses") config.ownAddresses = true;
      else {
        std::fprintf(stderr, "modbus-peer: unknown argument %s\n", argv[i]);
        return 2;
      }
    }
    if (takes) ++i;
  }
  if (!config.rtu.empty()) ServeRtu(config);
  else if (!config.portFile.empty()) ServeTcp(config);
  else return 2;
  return 0;
}
