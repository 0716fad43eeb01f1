/*
 * Turns a JSON site file into a SiteConfig, and checks the lines, backoff and unit addresses of
 * such a configuration. ReadSiteFile first refuses unknown members, then reads the site-wide ones,
 * and then for each line its settings (ReadLine) before its units (ReadUnits), which depend on
 * them. A unit refers to its line by index, so the order of the lines must stay as read. CheckLine
 * is a separate call that ReadSiteFile does not make: it holds the rules that also apply to
 * command-line values, such as the address ranges of each kind of line. Reading and checking stop
 * at the first error, with an exception.
 */
#include "core/SiteFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "HostPort.h"
#include "InputFiles.h"
#include "LineBauds.h"
#include "LineFraming.h"

namespace {

// A request's timeout: below a hundredth of a second no unit answers (a
// 9600-baud reply of one register alone takes 7 ms on the wire), above a
// minute a silent unit stalls its line.
constexpr double kShortestTimeout = 0.01;
constexpr double kLongestTimeout = 60;

// A site file's name without its folder and ".json".
std::string SiteNameOf(const std::string& path) {
  // "sites/hall.json" has its last '/' at 5, so the name starts at 6 as "hall.json" and ends as
  // "hall". Without a '/' the whole path is the name.
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string suffix = ".json";
  // Strictly longer than the suffix: a file called just ".json" keeps its name instead of ending
  // up with an empty one.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

// The JSON file a member names, refused naming the member and the file as
// given, which is the site file's folder's unless it is absolute:
// "units[2].settings: missing.json (relative to the site file's folder): no
// such file".
Json::Value ReadMemberFile(const SiteMembers& read, const std::string& member,
                           const std::string& given) {
  // The resolved path is what gets opened; the messages show the path as the site file gives it.
  const std::string path = read.Beside(given);
  const std::string named =
      given + (!given.empty() && given[0] == '/' ? "" : " (relative to the site file's folder)");
  // Tested before the open below, because on Linux opening a folder for reading can succeed and
  // the error would surface later as bad JSON.
  if (std::filesystem::is_directory(path)) read.Fail(member, named + ": a folder, not a file");
  if (!std::ifstream(path)) {
    read.Fail(member, named + ": " + (errno == ENOENT ? std::string("no such file")
                                                      : "cannot be read: " + std::string(std::strerror(errno))));
  }
  try {
    return ReadJsonFile(path);
  } catch (const std::invalid_argument& e) {
    // "PATH: invalid JSON: ..." with the path as given in its place.
    const std::string what = e.what();
    // Cuts at the first ": ", so "/etc/hall/a.json: invalid JSON: ..." keeps ": invalid JSON: ..."
    // behind the name as given. A message without that separator is appended whole.
    const std::size_t after = what.find(": ");
    read.Fail(member, named + (after == std::string::npos ? ": " + what : what.substr(after)));
  }
}

// Rounds to the nearest millisecond: 0.25 becomes 250, while 0.0004 becomes 0, which CheckLine
// refuses as a backoff.
std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// The device a line opens as the kernel finds it: "./ttyUSB0", a link in
// /dev/serial/by-id and "/dev/ttyUSB0" are one device.
std::string DeviceIdentity(const LineConfig& line) {
  // A gateway is compared by its text alone; no host name is resolved. A serial path that cannot
  // be resolved falls back to its text too.
  if (line.serial.empty()) return line.tcp;
  std::error_code error;
  const std::filesystem::path found = std::filesystem::weakly_canonical(line.serial, error);
  return error ? line.serial : found.string();
}

}  // namespace

bool IsUnitName(const std::string& text) {
  // The empty text needs its own test: find_first_not_of finds nothing in it and would let it
  // pass. Listing the ASCII letters keeps the locale out of the decision.
  return !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 "0123456789_-.") == std::string::npos;
}

std::vector<std::string> SiteConfig::UnitNames() const {
  std::vector<std::string> names;
  for (const UnitConfig& unit : units) names.push_back(unit.name);
  return names;
}

void CheckLine(const SiteConfig& site) {
  constexpr std::chrono::hours kDay(24);
  // Applies even when backoff is switched off: "backoff": false leaves the initial and cap values
  // at their defaults.
  if (site.backoff.cap.count() <= 0 || site.backoff.cap > kDay) {
    throw std::invalid_argument("--backoff-cap must be more than 0 and at most a day");
  }
  if (site.backoff.initial.count() <= 0 || site.backoff.initial > kDay) {
    throw std::invalid_argument("the first backoff must be more than 0 and at most a day");
  }
  for (std::size_t l = 0; l < site.lines.size(); ++l) {
    const LineConfig& line = site.lines[l];
    // Names the line in the messages only where there are several to tell apart.
    const std::string of = site.SeveralLines() ? " (line \"" + line.name + "\")" : "";
    if (!line.serial.empty() && !line.tcp.empty()) {
      throw std::invalid_argument("--serial and --tcp exclude each other" + of);
    }
    if (line.baud < 0) throw std::invalid_argument("--baud must be a positive rate" + of);
    // Written as a negated range so that NaN is refused: each comparison with NaN is false, so
    // "timeout < shortest || timeout > longest" would let it through. The pause below is tested
    // the same way.
    if (!(line.timeout >= kShortestTimeout && line.timeout <= kLongestTimeout)) {
      throw std::invalid_argument("--timeout must be 0.01 to 60 seconds" + of);
    }
    if (line.pause && !(*line.pause >= 0 && *line.pause <= 10)) {
      throw std::invalid_argument("--pause must be 0 to 10 seconds" + of);
    }
    // Options that mean something only on a serial device are refused elsewhere rather than
    // silently ignored.
    if (line.rs485 && line.serial.empty()) throw std::invalid_argument("--rs485 needs --serial" + of);
    if ((line.parity != 'N' || line.stopBits != 1) && line.serial.empty()) {
      throw std::invalid_argument("--parity and --stop-bits need --serial" + of);
    }
    // Simulated units share no wire, so their addresses are neither range-checked nor compared
    // with each other.
    if (!line.RealLine()) continue;
    // A new set for each line: address 3 may appear on two lines, but not twice on one.
    std::set<int> addresses;
    for (const UnitConfig& unit : site.units) {
      if (unit.line != l) continue;
      const int a = unit.address;
      // An empty serial means TCP here, since simulated lines were skipped above. Thus 0 and 255
      // pass over TCP and fail on a serial line, and 248 fails on both. ReadUnits admits 0..255,
      // so the narrower ranges are enforced only here.
      const bool valid = line.serial.empty() ? (a >= 0 && a <= 247) || a == 255 : a >= 1 && a <= 247;
      // A unit of the site file by its member, as the file's other reasons.
      const std::string which =
          (site.members.FromFile() && !unit.member.empty() ? site.members.File() + ": " + unit.member + ".unit"
                                                           : "unit \"" + unit.name + "\"") +
          ": address " + std::to_string(a);
      if (!valid) {
        throw std::invalid_argument(which + (line.serial.empty() ? " is not a TCP unit id (0..247 or 255)"
                                                                 : " is not a unit's on a serial line (1..247)"));
      }
      if (!addresses.insert(a).second) throw std::invalid_argument(which + " is another unit's too");
    }
  }
}

namespace {

// A line's members, "line" or an item of "lines" (`where`), into `line`.
void ReadLine(const SiteMembers& read, const Json::Value& item, const std::string& where,
              bool simulatedAllowed, LineConfig& line) {
  line.member = where;
  // A member that is absent leaves the default of LineConfig in place, here and for the members
  // below.
  if (item.isMember("serial")) line.serial = read.Text(item["serial"], where + ".serial");
  if (item.isMember("tcp")) {
    line.tcp = read.Text(item["tcp"], where + ".tcp");
    try {
      // Called only to check the form; its result is dropped and line.tcp keeps the text as given.
      ParseHostPort(line.tcp, where + ".tcp", false);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(read.File() + ": " + e.what());
    }
  }
  if (!line.serial.empty() && !line.tcp.empty()) read.Fail(where, "give one of serial and tcp");
  // The single "line" must name a device: a site of simulated units leaves "line" out. An item of
  // "lines" may lack one, as it is still needed for its name and units.
  if (!simulatedAllowed && !line.RealLine()) read.Fail(where, "give one of serial and tcp");
  if (item.isMember("baud")) {
    // Starts at 1 because 0 stands for the device's own rate, which a file asks for by leaving
    // "baud" out.
    line.baud = int(read.Whole(item["baud"], where + ".baud", 1, 4000000));
    const std::string refusal = line_bauds::Refusal(line.baud);
    if (!refusal.empty()) read.Fail(where + ".baud", refusal);
  }
  if (item.isMember("parity")) {
    const std::optional<char> parity =
        line_framing::ParityOfWord(read.Text(item["parity"], where + ".parity"));
    // Fail must not return here: the next line dereferences the optional.
    if (!parity) read.Fail(where + ".parity", "expected \"none\", \"even\" or \"odd\"");
    line.parity = *parity;
  }
  if (item.isMember("stopBits")) {
    line.stopBits = int(read.Whole(item["stopBits"], where + ".stopBits", 1, 2));
  }
  if (item.isMember("rs485")) line.rs485 = read.Flag(item["rs485"], where + ".rs485");
  if (item.isMember("timeout")) {
    line.timeout = read.Seconds(item["timeout"], where + ".timeout");
    if (!(line.timeout >= kShortestTimeout && line.timeout <= kLongestTimeout)) {
      read.Fail(where + ".timeout", "expected seconds, 0.01 to 60");
    }
  }
  if (item.isMember("pause")) {
    line.pause = read.Seconds(item["pause"], where + ".pause");
    if (!(*line.pause >= 0 && *line.pause <= 10)) read.Fail(where + ".pause", "expected seconds, 0 to 10");
  }
  if (item.isMember("retries")) {
    // The upper bound on retries is applied here; CheckLine does not look at them.
    line.retries = static_cast<unsigned>(read.Whole(item["retries"], where + ".retries", 0, kMaxRetries));
  }
}

// The units of `units` (at `where`, "units" or "lines[1].units"), on the
// site's line at `lineIndex`, added to the site; `names` holds the site's
// unit names so far.
void ReadUnits(const SiteMembers& read, const Json::Value& units, const std::string& where,
               std::size_t lineIndex, std::set<std::string>& names, SiteConfig& site) {
  // Also catches a missing "units": looking up an absent member of a const Json::Value gives null,
  // which is not an array.
  if (!units.isArray() || units.empty()) read.Fail(where, "expected an array of one unit or more");
  // The reference stays valid through the loop, which adds to site.units and never to site.lines.
  const LineConfig& line = site.lines[lineIndex];
  for (Json::ArrayIndex i = 0; i < units.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    const Json::Value& item = units[i];
    read.OnlyMembers(item, at, {"name", "unit", "dataId", "settings", "registers"});
    UnitConfig unit;
    unit.line = lineIndex;
    // A line of "lines" has a name; the one "line" has none to export.
    if (where != "units") unit.lineName = line.name;
    unit.member = at;
    unit.name = read.Text(item["name"], at + ".name");
    if (!IsUnitName(unit.name)) read.Fail(at + ".name", "letters, digits, '_', '-' and '.' only");
    // The set comes from the caller and spans all lines, so a name on one line cannot be reused on
    // another.
    if (!names.insert(unit.name).second) read.Fail(at + ".name", "\"" + unit.name + "\" twice");
    if (item.isMember("unit")) unit.address = int(read.Whole(item["unit"], at + ".unit", 0, 255));
    if (item.isMember("dataId")) {
      unit.dataId = unsigned(read.Whole(item["dataId"], at + ".dataId", 0, 4294967295LL));
    }
    if (item.isMember("settings")) {
      const std::string member = at + ".settings";
      // The parsed content is stored, so a bad settings file is reported while the site is being
      // read.
      unit.settings = ReadMemberFile(read, member, read.Text(item["settings"], member));
    }
    if (item.isMember("registers")) {
      const std::string member = at + ".registers";
      if (line.RealLine()) read.Fail(member, "only for simulated units (no line)");
      const std::string given = read.Text(item["registers"], member);
      // Read only to report a missing or malformed file now; the content is dropped and just the
      // path is kept.
      ReadMemberFile(read, member, given);
      unit.registersPath = read.Beside(given);
    }
    site.units.push_back(std::move(unit));
  }
}

}  // namespace

SiteConfig ReadSiteFile(const std::string& path, const std::vector<std::string>& theirs) {
  SiteConfig site;
  site.members = SiteMembers(path, ReadJsonFile(path));
  const SiteMembers& read = site.members;
  const Json::Value& root = read.Root();
  // The core's members, and the capabilities' ("metrics", "mqtt.url"): an
  // object's members are refused unless one of them reads it.
  std::set<std::string> known = {"name", "line", "lines", "backoff", "dictionary", "units"};
  std::map<std::string, std::set<std::string>> objects;
  for (const std::string& member : theirs) {
    const std::size_t dot = member.find('.');
    // "mqtt.url" makes "mqtt" a known member and "url" a known member of it. "metrics" has no dot,
    // so it is known as a whole and what it contains is not checked here.
    known.insert(member.substr(0, dot));
    if (dot != std::string::npos) objects[member.substr(0, dot)].insert(member.substr(dot + 1));
  }
  read.OnlyMembers(root, "the site", known);
  for (const auto& [object, members] : objects) {
    if (root.isMember(object)) read.OnlyMembers(root[object], object, members);
  }
  site.name = SiteNameOf(path);
  if (root.isMember("name")) {
    site.name = read.Text(root["name"], "name");
    if (!IsUnitName(site.name)) read.Fail("name", "letters, digits, '_', '-' and '.' only");
  }
  if (root.isMember("dictionary")) {
    site.dictionary = read.Beside(read.Text(root["dictionary"], "dictionary"));
  }
  if (root.isMember("backoff")) {
    const Json::Value& backoff = root["backoff"];
    // Only a literal false disables backoff; other values go on to be read as an object.
    if (backoff.isBool() && !backoff.asBool()) {
      site.backoff.enabled = false;
    } else {
      read.OnlyMembers(backoff, "backoff", {"initial", "cap"});
      if (backoff.isMember("initial")) {
        site.backoff.initial = Millis(read.Delay(backoff["initial"], "backoff.initial"));
      }
      if (backoff.isMember("cap")) site.backoff.cap = Millis(read.Delay(backoff["cap"], "backoff.cap"));
    }
  }

  const std::set<std::string> lineMembers = {"serial", "baud",    "parity", "stopBits", "rs485",
                                             "tcp",    "timeout", "pause",  "retries"};
  std::set<std::string> unitNames;
  // Without "lines" the one default line of SiteConfig is used at index 0; if "line" is absent
  // too, it stays without a device and its units are simulated.
  if (!root.isMember("lines")) {
    if (root.isMember("line")) {
      read.OnlyMembers(root["line"], "line", lineMembers);
      ReadLine(read, root["line"], "line", false, site.Line());
    }
    ReadUnits(read, root["units"], "units", 0, unitNames, site);
    return site;
  }
  for (const char* single : {"line", "units"}) {
    if (root.isMember(single)) read.Fail(single, "\"lines\" gives each line its units");
  }
  const Json::Value& lines = root["lines"];
  if (!lines.isArray() || lines.empty()) read.Fail("lines", "expected an array of one line or more");
  // Drops the default line so that item i of "lines" lands at index i, the index ReadUnits is
  // given below.
  site.lines.clear();
  std::set<std::string> lineNames;
  std::set<std::string> devices;
  std::set<std::string> withName = lineMembers;
  withName.insert({"name", "units"});
  for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
    const std::string where = "lines[" + std::to_string(i) + "]";
    const Json::Value& item = lines[i];
    read.OnlyMembers(item, where, withName);
    site.lines.emplace_back();
    // Taken anew in each round, because the next emplace_back may move the lines and leave an
    // older reference dangling.
    LineConfig& line = site.lines.back();
    line.name = read.Text(item["name"], where + ".name");
    if (!IsUnitName(line.name)) read.Fail(where + ".name", "letters, digits, '_', '-' and '.' only");
    if (!lineNames.insert(line.name).second) read.Fail(where + ".name", "\"" + line.name + "\" twice");
    ReadLine(read, item, where, true, line);
    // Two lines on one device would put two requests on it at once.
    if (line.RealLine() && !devices.insert(DeviceIdentity(line)).second) {
      // Simulated lines are kept out of the set: their identity is "" for each, so a second one
      // would count as a duplicate.
      read.Fail(where, "\"" + line.Device() + "\" is another line's too");
    }
    // Has to follow ReadLine: whether "registers" is allowed depends on the line having a device.
    ReadUnits(read, item["units"], where + ".units", i, unitNames, site);
  }
  return site;
}
