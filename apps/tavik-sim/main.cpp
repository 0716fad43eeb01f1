// tavik-sim: a Modbus slave that serves the air-conditioning unit's register
// map over a serial line (RTU) or TCP, for benches without a unit.
//
//   tavik-sim (--serial DEVICE [--baud N] | --tcp HOST:PORT)
//             [--slave N | --slaves LIST] [--registers PATH]
//             [--fault KIND:N ...] [--late-delay SECONDS]
//             [--silent UNIT:after=N[:for=N] ...] [LINE FAULTS]
//             [--wire [--turnaround SECONDS]] [--debug]
//
// Several unit addresses share the line (--slaves 1-4, or 1,3,5), each unit
// with its own register image; a request to an address not served goes
// unanswered, as on a real line. --silent makes one unit stop answering and
// answer again (see UnitSilence.h).
//
// --wire serves a serial line at the pace of a real one at --baud: each
// reply goes out only once the request and the reply could have crossed
// the wire, plus the unit's turnaround (see WirePace.h).
//
// The unit's behaviour (which registers it serves, what it answers) is the
// simulated unit's; libmodbus does the framing. Faults for tests: the Nth
// request (counted from 1) is dropped (no reply), garbled (a reply whose
// checksum or length is broken), answered with exception 4, or answered late
// (after --late-delay seconds, by default 1.3: 0.3 s after a client's usual
// timeout of one second).
//
// Faults of the line (see LineFaults.h): noise before or after every reply
// (--noise-before, --noise-after), requests echoed (--echo), a babbling
// line (--babble), replies dropped at random (--drop-rate), a gateway's
// exception 10 or 11 for a unit (--gateway-exception), TCP connections
// closed when idle (--idle-close).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <modbus/modbus.h>

#include "HostPort.h"
#include "InputFiles.h"
#include "LineBauds.h"
#include "LineFaults.h"
#include "RtuRequests.h"
#include "UnitSilence.h"
#include "WirePace.h"
#include "sim/UnitRegisters.h"
#include "sim/UnitSlave.h"

namespace po = boost::program_options;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

enum class Fault { Drop, Garble, Exception, Late };

struct Settings {
  std::string serial;
  int baud = 9600;
  std::string tcp;
  std::vector<int> slaves{1};
  std::string registers;
  std::map<unsigned long, Fault> faults;
  double lateDelay = 1.3;  // seconds before a late reply goes out
  std::vector<std::string> silent;
  bool wire = false;
  double turnaround = 0.002;  // seconds, with --wire
  bool debug = false;
  LineFaults line;
};

// "3", "1-4" or "1,3,5" (ranges and single addresses may mix).
std::vector<int> ParseSlaves(const std::string& text) {
  std::vector<int> slaves;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    std::size_t used1 = 0, used2 = 0;
    int first = 0, last = 0;
    try {
      first = std::stoi(item.substr(0, dash), &used1);
      last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1), &used2);
    } catch (const std::exception&) {
      used1 = 0;
    }
    const bool whole = used1 == (dash == std::string::npos ? item.size() : dash) &&
                       (dash == std::string::npos || used2 == item.size() - dash - 1);
    if (item.empty() || !whole || first < 1 || last > 247 || first > last) {
      throw std::invalid_argument("--slaves expects addresses 1..247 such as 1-4 or 1,3,5, got \"" +
                                  text + "\"");
    }
    for (int a = first; a <= last; ++a) {
      if (std::find(slaves.begin(), slaves.end(), a) == slaves.end()) slaves.push_back(a);
    }
    at = comma + 1;
  }
  return slaves;
}

Settings ParseArgs(int argc, char** argv) {
  Settings settings;
  std::vector<std::string> faults;
  std::vector<std::string> gatewayExceptions;
  std::string noiseBefore, noiseAfter;
  std::vector<std::string> dropRates;
  po::options_description options("Options");
  options.add_options()
      ("help", "print this help and exit")
      ("version", "print the version and exit")
      ("serial", po::value(&settings.serial), "serve Modbus RTU on this serial device")
      ("baud", po::value(&settings.baud), "baud rate (default 9600), 8N1")
      ("tcp", po::value(&settings.tcp), "serve Modbus TCP on HOST:PORT")
      ("slave", po::value<int>(), "unit address (default 1)")
      ("slaves", po::value<std::string>(), "unit addresses served, e.g. 1-4 or 1,3,5")
      ("registers", po::value(&settings.registers), "JSON object of register address to value")
      ("fault", po::value(&faults),
       "KIND:N, KIND drop, garble, exception or late: fault request N")
      ("late-delay", po::value(&settings.lateDelay),
       "seconds before a late reply (default 1.3)")
      ("silent", po::value(&settings.silent),
       "UNIT:after=N[:for=N]: the unit stops answering after N of its requests (Ns: seconds "
       "after the start) for N requests (Ns: seconds); without for, for good")
      ("noise-before", po::value(&noiseBefore), "HEX: these bytes go out before every reply")
      ("noise-after", po::value(&noiseAfter), "HEX: these bytes go out after every reply")
      ("echo", "serial: every request comes back before its reply, as from a two-wire adapter")
      ("babble", "serial: no reply, but a byte every quarter second that never forms a frame")
      ("drop-rate", po::value(&dropRates),
       "[UNIT:]P: this share of replies (0 to 1) of UNIT, or of every unit, is not sent, at random")
      ("gateway-exception", po::value(&gatewayExceptions),
       "UNIT:CODE: requests to UNIT are answered with exception CODE (10 or 11), as by a gateway "
       "whose unit is gone")
      ("idle-close", po::value(&settings.line.idleCloseSeconds),
       "TCP: close a connection idle this many seconds, as a gateway does")
      ("wire", "hand each reply over at a real serial line's pace at --baud")
      ("turnaround", po::value(&settings.turnaround),
       "seconds the unit takes to answer once a request has ended, with --wire (default 0.002)")
      ("debug", "print the frames on standard error");
  po::variables_map values;
  po::store(po::parse_command_line(argc, argv, options), values);
  po::notify(values);
  if (values.count("help")) {
    std::cout << "usage: tavik-sim (--serial DEVICE [--baud N] | --tcp HOST:PORT) [OPTIONS]\n\n"
              << options;
    std::exit(0);
  }
  if (values.count("version")) {
    std::cout << "tavik-sim " << TAVIK_SIM_VERSION << "\n";
    std::exit(0);
  }
  settings.debug = values.count("debug") > 0;
  settings.line.echo = values.count("echo") > 0;
  settings.line.babble = values.count("babble") > 0;
  if (!noiseBefore.empty()) settings.line.noiseBefore = ParseHexBytes(noiseBefore, "--noise-before");
  if (!noiseAfter.empty()) settings.line.noiseAfter = ParseHexBytes(noiseAfter, "--noise-after");
  for (const std::string& text : gatewayExceptions) AddGatewayException(settings.line, text);
  for (const std::string& text : dropRates) AddDropRate(settings.line, text);
  if (!(settings.line.idleCloseSeconds >= 0)) throw std::invalid_argument("--idle-close must be 0 or more");
  if (!settings.tcp.empty()) ParseHostPort(settings.tcp, "--tcp", true);
  settings.wire = values.count("wire") > 0;
  if (settings.wire && settings.serial.empty()) {
    throw std::invalid_argument("--wire needs --serial");
  }
  // Over TCP too: a rate the line could not have is a mistake wherever given.
  if (!line_bauds::Refusal(settings.baud).empty()) {
    throw std::invalid_argument("--baud " + line_bauds::Refusal(settings.baud));
  }
  if (!(settings.turnaround >= 0 && settings.turnaround <= 1)) {
    throw std::invalid_argument("--turnaround must be 0 to 1 second");
  }
  if (settings.serial.empty() == settings.tcp.empty()) {
    throw std::invalid_argument("give one of --serial and --tcp");
  }
  if (!(settings.lateDelay >= 0 && settings.lateDelay <= 60)) {
    throw std::invalid_argument("--late-delay must be 0 to 60 seconds");
  }
  if (values.count("slave") && values.count("slaves")) {
    throw std::invalid_argument("--slave and --slaves exclude each other");
  }
  if (values.count("slave")) {
    const int slave = values["slave"].as<int>();
    if (slave < 1 || slave > 247) throw std::invalid_argument("--slave must be 1..247");
    settings.slaves = {slave};
  }
  if (values.count("slaves")) settings.slaves = ParseSlaves(values["slaves"].as<std::string>());
  for (const std::string& fault : faults) {
    const auto colon = fault.find(':');
    const std::string kind = fault.substr(0, colon);
    unsigned long n = 0;
    try {
      n = colon == std::string::npos ? 0 : std::stoul(fault.substr(colon + 1));
    } catch (const std::exception&) {
      n = 0;
    }
    if (n == 0) throw std::invalid_argument("--fault expects KIND:N with N from 1");
    if (kind == "drop") settings.faults[n] = Fault::Drop;
    else if (kind == "garble") settings.faults[n] = Fault::Garble;
    else if (kind == "exception") settings.faults[n] = Fault::Exception;
    else if (kind == "late") settings.faults[n] = Fault::Late;
    else throw std::invalid_argument("--fault: unknown kind \"" + kind + "\"");
  }
  return settings;
}

modbus_t* OpenContext(const Settings& settings) {
  if (!settings.serial.empty()) {
    return modbus_new_rtu(settings.serial.c_str(), settings.baud, 'N', 8, 1);
  }
  const HostPort address = ParseHostPort(settings.tcp, "--tcp", true);
  return modbus_new_tcp(address.host.c_str(), address.port);
}

void Send(int fd, const std::uint8_t* bytes, std::size_t length) {
  if (length > 0 && write(fd, bytes, length) < 0) std::perror("tavik-sim: write");
}

// The units on the line, by address, and when they stay silent.
struct Units {
  std::map<int, UnitRegisters> registers;
  std::vector<UnitSilence> silences;
};

// Serves one request. `mapping` carries the image libmodbus answers from;
// the unit decides first, and the mapping is brought up to date for the
// registers the request touches.
void Serve(modbus_t* ctx, Settings& settings, Units& units, modbus_mapping_t* mapping,
           const std::uint8_t* request, int length, unsigned long number) {
  const int header = modbus_get_header_length(ctx);
  const int checksum = settings.serial.empty() ? 0 : 2;
  const std::uint8_t* pdu = request + header;
  const int pduLength = length - header - checksum;
  LineFaults& line = settings.line;
  const int fd = modbus_get_socket(ctx);
  if (line.echo && checksum != 0) Send(fd, request, static_cast<std::size_t>(length));
  if (pduLength < 1 || line.babble) return;
  const int address = request[header - 1];
  const auto gateway = line.gatewayExceptions.find(address);
  if (gateway != line.gatewayExceptions.end()) {
    modbus_set_slave(ctx, address);
    modbus_reply_exception(ctx, request, static_cast<unsigned>(gateway->second));
    return;
  }
  const auto served = units.registers.find(address);
  if (served == units.registers.end()) return;  // another unit's request
  UnitRegisters& unit = served->second;
  bool silent = false;
  for (UnitSilence& silence : units.silences) {
    if (silence.Unit() == address && silence.Ignores(UnitSilence::Clock::now())) silent = true;
  }
  if (silent || line.DropsReply(address)) return;
  modbus_set_slave(ctx, address);

  const auto fault = settings.faults.find(number);
  if (fault != settings.faults.end() && fault->second == Fault::Late) {
    // A unit busy elsewhere, or behind a slow gateway: the answer is right
    // but comes after the client stopped waiting for it.
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.lateDelay));
  } else if (fault != settings.faults.end()) {
    if (fault->second == Fault::Drop) return;
    if (fault->second == Fault::Exception) {
      modbus_reply_exception(ctx, request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
      return;
    }
    // Garbled: the unit's address and a function, then noise that fits no
    // frame and no checksum.
    const std::uint8_t noise[] = {static_cast<std::uint8_t>(address), pdu[0], 0xFF, 0x00,
                                  0x13, 0x37};
    if (write(modbus_get_socket(ctx), noise, sizeof noise) < 0) std::perror("tavik-sim: write");
    return;
  }

  std::uint8_t reply[253];
  const std::size_t replyLength =
      AnswerRequestPdu(unit, pdu, static_cast<std::size_t>(pduLength), reply);
  Send(fd, line.noiseBefore.data(), line.noiseBefore.size());
  if (replyLength == 2 && (reply[0] & 0x80) != 0) {
    modbus_reply_exception(ctx, request, reply[1]);
  } else {
    // A normal answer: the request was valid, so its address and count are.
    const unsigned first = (pdu[1] << 8) | pdu[2];
    const unsigned count = pdu[0] == 6 ? 1 : ((pdu[3] << 8) | pdu[4]);
    for (unsigned a = first; a < first + count; ++a) {
      mapping->tab_registers[a] = unit.Get(static_cast<std::uint16_t>(a));
    }
    modbus_reply(ctx, request, length, mapping);
  }
  Send(fd, line.noiseAfter.data(), line.noiseAfter.size());
}

// Sleeps until `due`, but no longer once a stop is asked for: at a slow rate
// a long frame's wait lasts seconds, and a signal does not cut a sleep short.
void WaitUnlessStopped(WirePace::Clock::time_point due) {
  constexpr std::chrono::milliseconds kLookEvery{20};
  while (!stopRequested) {
    const WirePace::Clock::duration left = due - WirePace::Clock::now();
    if (left <= WirePace::Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<WirePace::Clock::duration>(left, kLookEvery));
  }
}

std::string AddressList(const std::vector<int>& slaves) {
  std::string list;
  for (int slave : slaves) list += (list.empty() ? "" : " ") + std::to_string(slave);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  Units units;
  try {
    settings = ParseArgs(argc, argv);
    for (int slave : settings.slaves) units.registers[slave];
    if (!settings.registers.empty()) ApplyRegistersFileToUnits(units.registers, settings.registers);
    const auto start = UnitSilence::Clock::now();
    for (const std::string& text : settings.silent) {
      units.silences.emplace_back(text, start);
      if (units.registers.count(units.silences.back().Unit()) == 0) {
        throw std::invalid_argument("--silent: unit " + std::to_string(units.silences.back().Unit()) +
                                    " is not served");
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "tavik-sim: " << e.what() << "\n";
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = RequestStop;  // no SA_RESTART: a blocked read returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  modbus_t* ctx = OpenContext(settings);
  if (ctx == nullptr) {
    std::cerr << "tavik-sim: " << modbus_strerror(errno) << "\n";
    return 1;
  }
  modbus_set_slave(ctx, settings.slaves.front());
  // libmodbus waits again when a signal interrupts it: wake up now and then
  // to see whether a stop was asked for.
  modbus_set_indication_timeout(ctx, 0, 200000);
  modbus_set_debug(ctx, settings.debug ? TRUE : FALSE);
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 0x10000, 0);

  int listener = -1;
  if (settings.serial.empty()) {
    listener = modbus_tcp_listen(ctx, 1);
    if (listener < 0) {
      std::cerr << "tavik-sim: cannot listen on " << settings.tcp << ": " << modbus_strerror(errno) << "\n";
      return 1;
    }
  } else if (modbus_connect(ctx) != 0) {
    std::cerr << "tavik-sim: cannot open " << settings.serial << ": " << modbus_strerror(errno) << "\n";
    return 1;
  }
  std::string where = settings.serial;
  if (listener >= 0) {
    // Port 0 asks the system for a free port; say which one it gave.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    where = settings.tcp.substr(0, settings.tcp.rfind(':')) + ":" + std::to_string(ntohs(bound.sin_port));
  }
  std::cerr << "tavik-sim: serving unit" << (settings.slaves.size() > 1 ? "s " : " ")
            << AddressList(settings.slaves) << " on " << where << std::endl;

  std::optional<WirePace> wire;
  if (settings.wire) {
    wire.emplace(settings.baud, std::chrono::duration_cast<WirePace::Clock::duration>(
                                    std::chrono::duration<double>(settings.turnaround)));
  }
  unsigned long requests = 0;
  std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
  // When the connection last carried a request, for --idle-close.
  auto lastActive = std::chrono::steady_clock::now();
  const auto idleClose = std::chrono::duration<double>(settings.line.idleCloseSeconds);
  while (!stopRequested) {
    if (listener >= 0 && modbus_get_socket(ctx) < 0) {
      if (modbus_tcp_accept(ctx, &listener) < 0) continue;  // interrupted: check the flag
      // Replies go out at once, as a unit's would: a late reply followed by
      // the next one must not wait for the client's acknowledgement.
      const int noDelay = 1;
      setsockopt(modbus_get_socket(ctx), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
      lastActive = std::chrono::steady_clock::now();
    }
    // Serial frames are read here for every address; libmodbus would drop
    // those for addresses other than one.
    const int length = listener >= 0 ? modbus_receive(ctx, request)
                                     : ReadRtuRequest(modbus_get_socket(ctx), request,
                                                      static_cast<int>(sizeof request),
                                                      settings.line.babble ? 250 : 200);
    if (length > 0) {
      if (settings.debug) {
        for (int i = 0; i < length; ++i) std::fprintf(stderr, "<%02X>", request[i]);
        std::fprintf(stderr, "\n");
      }
      if (wire) {
        WaitUnlessStopped(
            wire->ReplyDue(request, static_cast<std::size_t>(length), WirePace::Clock::now()));
        if (stopRequested) break;
      }
      Serve(ctx, settings, units, mapping, request, length, ++requests);
      lastActive = std::chrono::steady_clock::now();
    } else if (length == 0 && listener < 0 && settings.line.babble) {
      const std::uint8_t byte = settings.line.NextBabbleByte();
      Send(modbus_get_socket(ctx), &byte, 1);
    } else if (listener >= 0 && idleClose.count() > 0 &&
               std::chrono::steady_clock::now() - lastActive >= idleClose) {
      // A gateway's idle timeout: the connection is closed without a word.
      close(modbus_get_socket(ctx));
      modbus_set_socket(ctx, -1);
    } else if (length < 0 && listener >= 0 && errno != EINTR && errno != ETIMEDOUT) {
      // The client went away: wait for the next one.
      close(modbus_get_socket(ctx));
      modbus_set_socket(ctx, -1);
    }
  }
  if (listener >= 0) close(listener);
  modbus_mapping_free(mapping);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
