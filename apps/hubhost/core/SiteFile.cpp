#include "core/SiteFile.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "HostPort.h"
#include "InputFiles.h"
#include "LineBauds.h"

namespace {

// A request's timeout: below a hundredth of a second no unit answers (a
// 9600-baud reply of one register alone takes 7 ms on the wire), above a
// minute a silent unit stalls its line.
constexpr double kShortestTimeout = 0.01;
constexpr double kLongestTimeout = 60;

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Beside(const std::string& folder, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : folder + path;
}

// Typed members, with the member's path in the message.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw std::invalid_argument(file_ + ": " + where + ": " + what);
  }
  std::string Text(const Json::Value& v, const std::string& where) const {
    if (!v.isString()) Fail(where, "expected a string");
    return v.asString();
  }
  double Seconds(const Json::Value& v, const std::string& where) const {
    if (!v.isNumeric() || !std::isfinite(v.asDouble()) || v.asDouble() < 0) {
      Fail(where, "expected seconds (a number, 0 or more)");
    }
    return v.asDouble();
  }
  // A backoff delay: more than 0 and at most a day.
  double Delay(const Json::Value& v, const std::string& where) const {
    if (!v.isNumeric() || !(v.asDouble() > 0 && v.asDouble() <= 24 * 3600)) {
      Fail(where, "expected seconds, more than 0 and at most a day");
    }
    return v.asDouble();
  }
  long long Whole(const Json::Value& v, const std::string& where, long long low,
                  long long high) const {
    if (!v.isIntegral() || v.asLargestInt() < low || v.asLargestInt() > high) {
      Fail(where, "expected a whole number " + std::to_string(low) + ".." + std::to_string(high));
    }
    return v.asLargestInt();
  }
  bool Flag(const Json::Value& v, const std::string& where) const {
    if (!v.isBool()) Fail(where, "expected true or false");
    return v.asBool();
  }
  void OnlyMembers(const Json::Value& v, const std::string& where,
                   const std::set<std::string>& known) const {
    if (!v.isObject()) Fail(where, "expected an object");
    for (const std::string& name : v.getMemberNames()) {
      if (known.count(name) == 0) Fail(where, "unknown member \"" + name + "\"");
    }
  }

 private:
  std::string file_;
};

// A site file's name without its folder and ".json".
std::string SiteNameOf(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string suffix = ".json";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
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

SiteConfig ReadSiteFile(const std::string& path) {
  const Json::Value root = ReadJsonFile(path);
  const Reader read(path);
  const std::string folder = FolderOf(path);
  read.OnlyMembers(root, "the site", {"name", "metrics", "line", "backoff", "dictionary", "units", "mqtt"});
  SiteConfig site;
  site.name = SiteNameOf(path);
  if (root.isMember("name")) {
    site.name = read.Text(root["name"], "name");
    if (!IsUnitName(site.name)) read.Fail("name", "letters, digits, '_', '-' and '.' only");
  }
  if (root.isMember("mqtt")) {
    const Json::Value& mqtt = root["mqtt"];
    read.OnlyMembers(mqtt, "mqtt", {"url", "credentials", "ca", "client_id", "keepalive", "qos", "prefix",
                                    "heartbeat", "queue", "discovery_prefix", "commands", "raw_writes"});
    MqttConfig& config = site.mqtt;
    if (mqtt.isMember("url")) config.url = read.Text(mqtt["url"], "mqtt.url");
    if (mqtt.isMember("credentials")) {
      config.credentials = Beside(folder, read.Text(mqtt["credentials"], "mqtt.credentials"));
    }
    if (mqtt.isMember("ca")) config.ca = Beside(folder, read.Text(mqtt["ca"], "mqtt.ca"));
    if (mqtt.isMember("client_id")) config.clientId = read.Text(mqtt["client_id"], "mqtt.client_id");
    if (mqtt.isMember("keepalive")) {
      config.keepalive = int(read.Whole(mqtt["keepalive"], "mqtt.keepalive", 5, 65535));
    }
    if (mqtt.isMember("qos")) config.qos = int(read.Whole(mqtt["qos"], "mqtt.qos", 0, 2));
    if (mqtt.isMember("prefix")) config.prefix = read.Text(mqtt["prefix"], "mqtt.prefix");
    if (mqtt.isMember("heartbeat")) config.heartbeat = read.Delay(mqtt["heartbeat"], "mqtt.heartbeat");
    if (mqtt.isMember("queue")) {
      config.queue = std::size_t(read.Whole(mqtt["queue"], "mqtt.queue", 0, kMostMqttQueued));
    }
    if (mqtt.isMember("discovery_prefix")) {
      config.discoveryPrefix = read.Text(mqtt["discovery_prefix"], "mqtt.discovery_prefix");
    }
    if (mqtt.isMember("commands")) config.commands = read.Flag(mqtt["commands"], "mqtt.commands");
    if (mqtt.isMember("raw_writes")) config.rawWrites = read.Flag(mqtt["raw_writes"], "mqtt.raw_writes");
  }
  if (root.isMember("metrics")) {
    site.metrics = read.Text(root["metrics"], "metrics");
    try {
      ParseHostPort(site.metrics, "metrics", true);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(path + ": " + e.what());
    }
  }
  if (root.isMember("dictionary")) {
    site.dictionary = Beside(folder, read.Text(root["dictionary"], "dictionary"));
  }

  if (root.isMember("line")) {
    const Json::Value& line = root["line"];
    read.OnlyMembers(line, "line", {"serial", "baud", "rs485", "tcp", "timeout", "pause", "retries"});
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
      unit.settings = ReadJsonFile(Beside(folder, read.Text(item["settings"], where + ".settings")));
    }
    if (item.isMember("registers")) {
      if (site.RealLine()) read.Fail(where + ".registers", "only for simulated units (no line)");
      unit.registersPath = Beside(folder, read.Text(item["registers"], where + ".registers"));
    }
    site.units.push_back(std::move(unit));
  }
  return site;
}
