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
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string suffix = ".json";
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
  const std::string path = read.Beside(given);
  const std::string named =
      given + (!given.empty() && given[0] == '/' ? "" : " (relative to the site file's folder)");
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
    const std::size_t after = what.find(": ");
    read.Fail(member, named + (after == std::string::npos ? ": " + what : what.substr(after)));
  }
}

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

bool IsUnitName(const std::string& text) {
  return !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 "0123456789_-.") == std::string::npos;
}

std::vector<std::string> SiteConfig::UnitNames() const {
  std::vector<std::string> names;
  for (const UnitConfig& unit : units) names.push_back(unit.name);
  return names;
}

void CheckLine(const SiteConfig& site) {
  if (!site.serial.empty() && !site.tcp.empty()) {
    throw std::invalid_argument("--serial and --tcp exclude each other");
  }
  if (site.baud < 0) throw std::invalid_argument("--baud must be a positive rate");
  if (!(site.timeout >= kShortestTimeout && site.timeout <= kLongestTimeout)) {
    throw std::invalid_argument("--timeout must be 0.01 to 60 seconds");
  }
  if (site.pause && !(*site.pause >= 0 && *site.pause <= 10)) {
    throw std::invalid_argument("--pause must be 0 to 10 seconds");
  }
  if (site.rs485 && site.serial.empty()) throw std::invalid_argument("--rs485 needs --serial");
  if ((site.parity != 'N' || site.stopBits != 1) && site.serial.empty()) {
    throw std::invalid_argument("--parity and --stop-bits need --serial");
  }
  constexpr std::chrono::hours kDay(24);
  if (site.backoff.cap.count() <= 0 || site.backoff.cap > kDay) {
    throw std::invalid_argument("--backoff-cap must be more than 0 and at most a day");
  }
  if (site.backoff.initial.count() <= 0 || site.backoff.initial > kDay) {
    throw std::invalid_argument("the first backoff must be more than 0 and at most a day");
  }
  if (!site.RealLine()) return;
  std::set<int> addresses;
  for (const UnitConfig& unit : site.units) {
    const int a = unit.address;
    const bool valid = site.serial.empty() ? (a >= 0 && a <= 247) || a == 255 : a >= 1 && a <= 247;
    const std::string which = "unit \"" + unit.name + "\": address " + std::to_string(a);
    if (!valid) {
      throw std::invalid_argument(which + (site.serial.empty() ? " is not a TCP unit id (0..247 or 255)"
                                                               : " is not a unit's on a serial line (1..247)"));
    }
    if (!addresses.insert(a).second) throw std::invalid_argument(which + " is another unit's too");
  }
}

SiteConfig ReadSiteFile(const std::string& path, const std::vector<std::string>& theirs) {
  SiteConfig site;
  site.members = SiteMembers(path, ReadJsonFile(path));
  const SiteMembers& read = site.members;
  const Json::Value& root = read.Root();
  // The core's members, and the capabilities' ("metrics", "mqtt.url"): an
  // object's members are refused unless one of them reads it.
  std::set<std::string> known = {"name", "line", "backoff", "dictionary", "units"};
  std::map<std::string, std::set<std::string>> objects;
  for (const std::string& member : theirs) {
    const std::size_t dot = member.find('.');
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

  if (root.isMember("line")) {
    const Json::Value& line = root["line"];
    read.OnlyMembers(line, "line", {"serial", "baud", "parity", "stopBits", "rs485", "tcp",
                                    "timeout", "pause", "retries"});
    if (line.isMember("serial")) site.serial = read.Text(line["serial"], "line.serial");
    if (line.isMember("tcp")) {
      site.tcp = read.Text(line["tcp"], "line.tcp");
      try {
        ParseHostPort(site.tcp, "line.tcp", false);
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path + ": " + e.what());
      }
    }
    if (site.serial.empty() == site.tcp.empty()) read.Fail("line", "give one of serial and tcp");
    if (line.isMember("baud")) {
      site.baud = int(read.Whole(line["baud"], "line.baud", 1, 4000000));
      const std::string refusal = line_bauds::Refusal(site.baud);
      if (!refusal.empty()) read.Fail("line.baud", refusal);
    }
    if (line.isMember("parity")) {
      const std::optional<char> parity =
          line_framing::ParityOfWord(read.Text(line["parity"], "line.parity"));
      if (!parity) read.Fail("line.parity", "expected \"none\", \"even\" or \"odd\"");
      site.parity = *parity;
    }
    if (line.isMember("stopBits")) {
      site.stopBits = int(read.Whole(line["stopBits"], "line.stopBits", 1, 2));
    }
    if (line.isMember("rs485")) site.rs485 = read.Flag(line["rs485"], "line.rs485");
    if (line.isMember("timeout")) {
      site.timeout = read.Seconds(line["timeout"], "line.timeout");
      if (!(site.timeout >= kShortestTimeout && site.timeout <= kLongestTimeout)) {
        read.Fail("line.timeout", "expected seconds, 0.01 to 60");
      }
    }
    if (line.isMember("pause")) site.pause = read.Seconds(line["pause"], "line.pause");
    if (line.isMember("retries")) {
      site.retries = static_cast<unsigned>(read.Whole(line["retries"], "line.retries", 0, kMaxRetries));
    }
  }
  if (root.isMember("backoff")) {
    const Json::Value& backoff = root["backoff"];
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

  const Json::Value& units = root["units"];
  if (!units.isArray() || units.empty()) read.Fail("units", "expected an array of one unit or more");
  std::set<std::string> names;
  for (Json::ArrayIndex i = 0; i < units.size(); ++i) {
    const std::string where = "units[" + std::to_string(i) + "]";
    const Json::Value& item = units[i];
    read.OnlyMembers(item, where, {"name", "unit", "dataId", "settings", "registers"});
    UnitConfig unit;
    unit.name = read.Text(item["name"], where + ".name");
    if (!IsUnitName(unit.name)) {
      read.Fail(where + ".name", "letters, digits, '_', '-' and '.' only");
    }
    if (!names.insert(unit.name).second) read.Fail(where + ".name", "\"" + unit.name + "\" twice");
    if (item.isMember("unit")) unit.address = int(read.Whole(item["unit"], where + ".unit", 0, 255));
    if (item.isMember("dataId")) {
      unit.dataId = unsigned(read.Whole(item["dataId"], where + ".dataId", 0, 4294967295LL));
    }
    if (item.isMember("settings")) {
      const std::string member = where + ".settings";
      unit.settings = ReadMemberFile(read, member, read.Text(item["settings"], member));
    }
    if (item.isMember("registers")) {
      const std::string member = where + ".registers";
      if (site.RealLine()) read.Fail(member, "only for simulated units (no line)");
      const std::string given = read.Text(item["registers"], member);
      ReadMemberFile(read, member, given);
      unit.registersPath = read.Beside(given);
    }
    site.units.push_back(std::move(unit));
  }
  return site;
}
