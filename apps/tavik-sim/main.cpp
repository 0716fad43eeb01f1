// tavik-sim: a Modbus slave that serves the air-conditioning unit's register
// map over a serial line (RTU) or TCP, for benches without a unit.
//
//   tavik-sim (--serial DEVICE [--baud N] [--parity P] [--stop-bits N] | --tcp HOST:PORT)
//             [--slave N | --slaves LIST] [--registers PATH]
//             [--fault KIND:N ...] [--late-delay SECONDS]
//             [--silent UNIT:after=N[:for=N] ...] [LINE FAULTS]
//             [--wire [--turnaround SECONDS]] [--max-connections N] [--debug]
//
// Several unit addresses share the line (--slaves 1-4, or 1,3,5), each unit
// with its own register image; a --registers file with registers per unit
// (hubhost's capture= writes one) serves its units unless the addresses are
// given. A request to an address not served goes unanswered, as on a real
// line. --silent makes one unit stop answering and answer again (see
// UnitSilence.h).
//
// --wire serves a serial line at the pace of a real one at --baud: each
// reply goes out only once the request and the reply could have crossed
// the wire, plus the unit's turnaround (see WirePace.h).
//
// Over TCP, several clients are served at once, each connection framed by
// its MBAP headers (see TcpServer.h); on a serial line, frames end at the
// line's silences (see RtuRequestFramer.h), and a write to address 0 is a
// broadcast that every unit carries out without a reply.
//
// The unit's behaviour (which registers it serves, what it answers) is the
// simulated unit's; tavik-sim frames requests and replies itself, and
// libmodbus only sets up the serial line. Faults for tests: the Nth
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/program_options.hpp>
#include <modbus/modbus.h>

#include "HostPort.h"
#include "InputFiles.h"
#include "LineBauds.h"
#include "LineFraming.h"
#include "FrameDump.h"
#include "LineFaults.h"
#include "RtuLineReader.h"
#include "SerialTiming.h"
#include "SimulatedLine.h"
#include "StopWait.h"
#include "TcpServer.h"
#include "UnitSilence.h"
#include "WirePace.h"
#include "sim/UnitRegisters.h"

namespace po = boost::program_options;

namespace {

// Lock-free, so the signal handler may set it; every connection's thread
// reads it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
void RequestStop(int) { stopRequested = true; }

struct Settings {
  std::string serial;
  int baud = 9600;
  line_framing::Framing framing;
  std::string tcp;
  std::vector<int> slaves{1};
  bool slavesGiven = false;  // by --slave or --slaves
  std::string registers;
  std::map<unsigned long, Fault> faults;
  double lateDelay = 1.3;  // seconds before a late reply goes out
  std::vector<std::string> silent;
  bool wire = false;
  double turnaround = 0.002;  // seconds, with --wire
  int maxConnections = 16;    // TCP clients served at once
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
  std::string parity = "none";
  std::string stopBits = "1";
  po::options_description options("Options");
  options.add_options()
      ("help", "print this help and exit")
      ("version", "print the version and exit")
      ("serial", po::value(&settings.serial), "serve Modbus RTU on this serial device")
      ("baud", po::value(&settings.baud), "baud rate (default 9600)")
      ("parity", po::value(&parity), "serial: parity none (the default), even or odd")
      ("stop-bits", po::value(&stopBits), "serial: 1 (the default) or 2 stop bits")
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
      ("max-connections", po::value(&settings.maxConnections),
       "TCP: clients served at once (default 16); a connection over it is closed at once")
      ("debug", "print the frames on standard error");
  po::variables_map values;
  po::store(po::parse_command_line(argc, argv, options), values);
  po::notify(values);
  if (values.count("help")) {
    std::cout << "usage: tavik-sim (--serial DEVICE [--baud N] [--parity P] [--stop-bits N]"
                 " | --tcp HOST:PORT) [OPTIONS]\n\n"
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
  const std::optional<char> parityLetter = line_framing::ParityOfWord(parity);
  if (!parityLetter) throw std::invalid_argument("--parity must be none, even or odd (got \"" + parity + "\")");
  const std::optional<int> stopBitCount = line_framing::StopBitsOfText(stopBits);
  if (!stopBitCount) throw std::invalid_argument("--stop-bits must be 1 or 2 (got \"" + stopBits + "\")");
  settings.framing = {*parityLetter, *stopBitCount};
  if ((values.count("parity") || values.count("stop-bits")) && settings.serial.empty()) {
    throw std::invalid_argument("--parity and --stop-bits need --serial");
  }
  if (!(settings.turnaround >= 0 && settings.turnaround <= 1)) {
    throw std::invalid_argument("--turnaround must be 0 to 1 second");
  }
  if (settings.maxConnections < 1 || settings.maxConnections > 256) {
    throw std::invalid_argument("--max-connections must be 1 to 256");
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
  settings.slavesGiven = values.count("slave") || values.count("slaves");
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

// Writes to the serial line; the reader knows what went out, to drop its
// echo.
void Send(int fd, const std::vector<std::uint8_t>& bytes, bool debug, RtuLineReader& reader) {
  if (bytes.empty()) return;
  if (debug) DumpFrame(false, bytes.data(), bytes.size());
  if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("tavik-sim: write");
  reader.Sent(bytes);
}

// The bytes of an answer on a serial line: the reply PDU between the unit's
// address and the CRC.
std::vector<std::uint8_t> RtuBytes(int address, const Answer& answer) {
  std::vector<std::uint8_t> bytes = answer.before;
  if (!answer.reply.empty()) {
    const std::size_t start = bytes.size();
    bytes.push_back(static_cast<std::uint8_t>(address));
    bytes.insert(bytes.end(), answer.reply.begin(), answer.reply.end());
    const std::uint16_t crc = RtuCrc(bytes.data() + start, bytes.size() - start);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  bytes.insert(bytes.end(), answer.after.begin(), answer.after.end());
  return bytes;
}

// Serves the serial line until a stop is asked for: one request at a time,
// as a line carries them.
void ServeSerial(int fd, const Settings& settings, SimulatedLine& line) {
  const int bits = serial_timing::CharacterBits(settings.framing.parity, settings.framing.stopBits);
  std::optional<WirePace> wire;
  if (settings.wire) {
    wire.emplace(settings.baud, bits,
                 std::chrono::duration_cast<WirePace::Clock::duration>(
                     std::chrono::duration<double>(settings.turnaround)));
  }
  RtuLineReader reader(fd, settings.baud, bits);
  const std::chrono::milliseconds look(line.Babbles() ? 250 : 200);
  while (!stopRequested) {
    const std::vector<std::uint8_t> request = reader.Next(look);
    if (request.empty()) {
      if (line.Babbles()) Send(fd, {line.NextBabbleByte()}, settings.debug, reader);
      continue;
    }
    if (settings.debug) DumpFrame(true, request.data(), request.size());
    if (wire && !SleepUnlessStopped(wire->ReplyDue(request.data(), request.size(),
                                                   WirePace::Clock::now()),
                                    stopRequested)) {
      break;
    }
    if (line.Echoes()) Send(fd, request, settings.debug, reader);
    if (line.Babbles()) continue;
    // Address, then the PDU up to the CRC.
    const Answer answer = line.AnswerRequest(request[0], request.data() + 1, request.size() - 3);
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(answer.delay);
    if (!SleepUnlessStopped(due, stopRequested)) break;
    Send(fd, RtuBytes(request[0], answer), settings.debug, reader);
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
  std::map<int, UnitRegisters> units;
  std::vector<UnitSilence> silences;
  std::optional<HostPort> tcp;
  try {
    settings = ParseArgs(argc, argv);
    // A file with registers per unit (a capture) serves its own units
    // unless the addresses are given.
    if (!settings.registers.empty() && !settings.slavesGiven) {
      const std::vector<int> named = UnitsOfRegistersFile(settings.registers);
      for (int unit : named) {
        if (unit < 1 || unit > 247) {
          throw std::invalid_argument(settings.registers + ": unit " + std::to_string(unit) +
                                      " is not a unit's on a serial line (1..247)");
        }
      }
      if (!named.empty()) settings.slaves = named;
    }
    for (int slave : settings.slaves) units[slave];
    if (!settings.registers.empty()) ApplyRegistersFileToUnits(units, settings.registers);
    const auto start = UnitSilence::Clock::now();
    for (const std::string& text : settings.silent) {
      silences.emplace_back(text, start);
      if (units.count(silences.back().Unit()) == 0) {
        throw std::invalid_argument("--silent: unit " + std::to_string(silences.back().Unit()) +
                                    " is not served");
      }
    }
    if (!settings.tcp.empty()) tcp = ParseHostPort(settings.tcp, "--tcp", true);
  } catch (const std::exception& e) {
    std::cerr << "tavik-sim: " << e.what() << "\n";
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = RequestStop;  // no SA_RESTART: a blocked read returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  SimulatedLine line(std::move(units), std::move(silences), settings.faults,
                     std::chrono::duration<double>(settings.lateDelay), settings.line);
  const std::string served = "serving unit" + std::string(settings.slaves.size() > 1 ? "s " : " ") +
                             AddressList(settings.slaves) + " on ";
  if (tcp) {
    TcpServer server(line, {settings.maxConnections, settings.line.idleCloseSeconds, settings.debug},
                     stopRequested);
    try {
      server.Listen(*tcp);
    } catch (const std::exception& e) {
      std::cerr << "tavik-sim: cannot listen on " << settings.tcp << ": " << e.what() << "\n";
      return 1;
    }
    // Port 0 asks the system for a free port; say which one it gave.
    std::cerr << "tavik-sim: " << served << tcp->host << ":" << server.Port() << std::endl;
    server.Run();
    return 0;
  }

  // libmodbus sets the serial line up (the rate, the framing, raw);
  // tavik-sim reads and writes it itself.
  modbus_t* ctx = modbus_new_rtu(settings.serial.c_str(), settings.baud, settings.framing.parity, 8,
                                 settings.framing.stopBits);
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    std::cerr << "tavik-sim: cannot open " << settings.serial << ": " << modbus_strerror(errno) << "\n";
    if (ctx != nullptr) modbus_free(ctx);
    return 1;
  }
  std::cerr << "tavik-sim: " << served << settings.serial << " " << settings.baud << " "
            << line_framing::Name(settings.framing) << std::endl;
  ServeSerial(modbus_get_socket(ctx), settings, line);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
