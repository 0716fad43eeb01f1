#include "core/Options.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "HostPort.h"
#include "InputFiles.h"
#include "export/link/BrokerAddress.h"
#include "LineBauds.h"
#include "core/StepTable.h"

namespace po = boost::program_options;


namespace {

// The name of the one unit of a site made from the single-unit options.
constexpr const char* kSingleUnitName = "unit";

// Why `prefix` cannot start topics ("" when it can, or is empty): no
// wildcard, no empty level, no leading or trailing '/', no first level
// starting with '$' (brokers keep those topics to themselves and refuse
// clients' publishes there).
std::string TopicPrefixRefusal(const std::string& prefix) {
  if (prefix.find_first_of("+#") != std::string::npos) return "may hold no wildcard ('+', '#')";
  if (!prefix.empty() && prefix.front() == '$') return "may not start with '$' (the broker's own topics)";
  if (!prefix.empty() && (prefix.front() == '/' || prefix.back() == '/' ||
                          prefix.find("//") != std::string::npos)) {
    return "may hold no empty level ('/' first, last or twice)";
  }
  return "";
}

// Refuses `file` now, naming it, when it is missing, a folder or unreadable:
// the TLS library would only say its arguments are invalid, once connecting.
void CheckReadableFile(const std::string& file, const std::string& option) {
  if (std::filesystem::is_directory(file)) {
    throw std::invalid_argument(option + " " + file + ": is a folder, not a file");
  }
  if (!std::ifstream(file)) throw std::invalid_argument(option + " " + file + ": cannot be read");
}

// The --mqtt options over the site file's "mqtt" object, checked.
void TakeMqttOptions(const po::variables_map& values, const MqttConfig& given, SiteConfig& site) {
  MqttConfig& mqtt = site.mqtt;
  if (values.count("mqtt")) mqtt.url = given.url;
  if (values.count("mqtt-credentials")) mqtt.credentials = given.credentials;
  if (values.count("mqtt-ca")) mqtt.ca = given.ca;
  if (values.count("mqtt-client-id")) mqtt.clientId = given.clientId;
  if (values.count("mqtt-keepalive")) mqtt.keepalive = given.keepalive;
  if (values.count("mqtt-qos")) mqtt.qos = given.qos;
  if (values.count("mqtt-prefix")) mqtt.prefix = given.prefix;
  if (values.count("mqtt-heartbeat")) mqtt.heartbeat = given.heartbeat;
  if (values.count("mqtt-queue")) mqtt.queue = given.queue;
  if (values.count("mqtt-discovery-prefix")) mqtt.discoveryPrefix = given.discoveryPrefix;
  if (values.count("mqtt-commands")) mqtt.commands = true;
  if (values.count("mqtt-raw-writes")) mqtt.rawWrites = true;
  if (mqtt.rawWrites && !mqtt.commands) {
    throw std::invalid_argument("--mqtt-raw-writes needs --mqtt-commands");
  }
  if (!TopicPrefixRefusal(mqtt.discoveryPrefix).empty()) {
    throw std::invalid_argument("--mqtt-discovery-prefix " + TopicPrefixRefusal(mqtt.discoveryPrefix));
  }
  if (mqtt.url.empty()) return;
  ParseBrokerUrl(mqtt.url);
  if (mqtt.keepalive < 5 || mqtt.keepalive > 65535) {
    throw std::invalid_argument("--mqtt-keepalive must be 5 to 65535 seconds");
  }
  if (mqtt.qos < 0 || mqtt.qos > 2) throw std::invalid_argument("--mqtt-qos must be 0, 1 or 2");
  if (!(mqtt.heartbeat > 0 && mqtt.heartbeat <= 24 * 3600)) {
    throw std::invalid_argument("--mqtt-heartbeat must be more than 0 and at most a day");
  }
  if (mqtt.prefix.empty() || mqtt.prefix.find_first_of("+#") != std::string::npos) {
    throw std::invalid_argument("--mqtt-prefix must be a topic without '+' or '#'");
  }
  if (!TopicPrefixRefusal(mqtt.prefix).empty()) {
    throw std::invalid_argument("--mqtt-prefix " + TopicPrefixRefusal(mqtt.prefix));
  }
  if (!mqtt.ca.empty()) CheckReadableFile(mqtt.ca, "--mqtt-ca");
  if (!IsUnitName(site.name)) {
    throw std::invalid_argument("the site's name \"" + site.name +
                                "\" is not a topic level: give the site file a \"name\" of letters, digits, "
                                "'_', '-' and '.'");
  }
  if (mqtt.clientId.empty()) mqtt.clientId = "hubhost-" + site.name;
}

}  // namespace

Options ParseOptions(int argc, char** argv, const StepTable& table, std::string& helpText) {
  Options options;
  SiteConfig& site = options.site;
  std::string settingsPath;
  std::string sitePath;
  std::string registersPath;
  int slave = 1;
  unsigned dataId = 1;
  double backoffCap = 60;
  int retries = 1;
  double pause = 0;
  std::vector<std::string> steps;
  MqttConfig mqtt;
  long long mqttQueue = 0;  // signed: a negative count is refused, not wrapped
  po::options_description described("Options");
  described.add_options()
      ("help", "print this help and exit")
      ("version", "print the version and exit")
      ("plugin", po::value(&options.plugin),
       "the plug-in to load (default: tavik.so beside hubhost, else the installed one)")
      ("simulate", "poll the simulated unit inside the process (the default)")
      ("site", po::value(&sitePath), "the units of a site and their line, from a JSON file")
      ("registers", po::value(&registersPath),
       "JSON object of register address to value for the simulated unit")
      ("serial", po::value(&site.serial), "poll a unit on this serial device (Modbus RTU)")
      ("baud", po::value(&site.baud),
       "baud rate of the serial line (default 9600), one of the standard rates 110 to 4000000")
      ("tcp", po::value(&site.tcp), "poll a unit over Modbus TCP at HOST:PORT")
      ("slave", po::value(&slave), "Modbus unit address (default 1)")
      ("rs485", "switch the serial adapter to RS-485 mode")
      ("timeout", po::value(&site.timeout),
       "seconds a request may take, from sending to the last byte of its reply (default 1)")
      ("pause", po::value(&pause),
       "seconds between a reply and the next request (default: the line's 3.5-character "
       "silence, 1.75 ms above 19200 baud; none over TCP)")
      ("retries", po::value(&retries),
       "times a request that got no reply is sent again before its pass fails (default 1)")
      ("backoff-cap", po::value(&backoffCap),
       "longest wait, in seconds, before a silent unit is tried again (default 60)")
      ("no-backoff", "try a silent unit at every turn")
      ("debug", "print the raw frames on standard error")
      ("settings", po::value(&settingsPath), "JSON settings object for InitSetting")
      ("data-id", po::value(&dataId), "the device's data id (default 1)")
      ("events", po::value(&options.eventsPath), "write one JSON line per event to PATH (- for stdout)")
      ("plugin-log", po::value(&options.pluginLog),
       "the plug-in's own lines to PATH instead of standard output")
      ("dictionary", po::value(&site.dictionary),
       "the folder that holds the plug-in's dictionary folder ini/ (default: the current folder)")
      ("interval", po::value(&options.interval), "seconds between the passes of pass=N (default 1)")
      ("history", po::value(&options.historyPath),
       "store every record in this SQLite file, and restore each unit's latest at start")
      ("history-days", po::value(&options.historyDays),
       "days a stored record is kept (default 7)")
      ("history-max-mb", po::value(&options.historyMaxMb),
       "the most MB the stored records may take; the oldest go first (default: no limit)")
      ("mqtt", po::value(&mqtt.url),
       "publish the units' availability, state and alarms to the MQTT broker at mqtt://HOST:PORT "
       "or mqtts://HOST:PORT (TLS), default ports 1883 and 8883; with --history, the records "
       "stored while the broker is away follow its return")
      ("mqtt-credentials", po::value(&mqtt.credentials),
       "the broker's user name (line 1) and password (line 2) from FILE; else from "
       "HUBHOST_MQTT_USERNAME and HUBHOST_MQTT_PASSWORD")
      ("mqtt-ca", po::value(&mqtt.ca), "CA file for mqtts:// (default: the system's, /etc/ssl/certs)")
      ("mqtt-client-id", po::value(&mqtt.clientId), "the client id (default hubhost-SITE)")
      ("mqtt-keepalive", po::value(&mqtt.keepalive), "seconds of the MQTT keepalive (default 30)")
      ("mqtt-qos", po::value(&mqtt.qos),
       "QoS of state, availability and alarms, 0 to 2 (default 1); the history topic's is 1 at least")
      ("mqtt-prefix", po::value(&mqtt.prefix), "the topics' first level: PREFIX/SITE/... (default tavik)")
      ("mqtt-heartbeat", po::value(&mqtt.heartbeat),
       "seconds: a unit's state is published at least this often while it answers (default 60)")
      ("mqtt-queue", po::value(&mqttQueue),
       "without --history: messages kept while the broker is away; the oldest are dropped "
       "beyond (default 10000)")
      ("mqtt-discovery-prefix", po::value(&mqtt.discoveryPrefix),
       "Home Assistant's discovery prefix (default homeassistant; \"\" sends no discovery)")
      ("mqtt-commands", "take commands for the units on their MQTT set topics (off by default)")
      ("mqtt-raw-writes", "among the commands, raw register writes (codes 206 and 210)")
      ("metrics", po::value(&options.metrics),
       "serve Prometheus metrics on http://ADDR:PORT/metrics (port 0: one the system picks)");
  po::options_description hidden;
  hidden.add_options()("step", po::value(&steps));
  po::options_description all;
  all.add(described).add(hidden);
  po::positional_options_description positional;
  positional.add("step", -1);

  std::ostringstream help;
  help << "usage: hubhost [OPTIONS] [STEP ...]\n\n"
       << described << "\n"
       << "Steps (default: pass show):\n"
       << table.Help()
       << "FROM and TO are local times, 2026-12-15T10:00:00, or seconds since the epoch;\n"
          "either may be left out.\n"
          "A step other than sleep may end in @NAME: then it is for that unit of the site\n"
          "only, else for every unit in turn (history and trend on a site need it).\n"
          "Exit status: 0 done, 1 a pass, write or history step failed, 2 a usage error,\n"
          "128+N ended by signal N (130 SIGINT, 143 SIGTERM; a second signal keeps the first's).\n";
  helpText = help.str();

  po::variables_map values;
  try {
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
              values);
    po::notify(values);
  } catch (const po::error& e) {
    throw std::invalid_argument(e.what());
  }
  options.help = values.count("help") > 0;
  options.version = values.count("version") > 0;
  options.debug = values.count("debug") > 0;
  site.rs485 = values.count("rs485") > 0;
  if (values.count("pause")) site.pause = pause;
  if (!(options.interval >= 0)) throw std::invalid_argument("--interval must be 0 or more");
  if (!(options.historyDays > 0 && options.historyDays <= 100 * 366)) {
    throw std::invalid_argument("--history-days must be more than 0 and at most a century");
  }
  if (!(options.historyMaxMb >= 0 && options.historyMaxMb <= 1024 * 1024)) {
    throw std::invalid_argument("--history-max-mb must be 0 (no limit) or more, at most 1 TiB");
  }
  if (values.count("simulate") && (!site.serial.empty() || !site.tcp.empty())) {
    throw std::invalid_argument("--simulate excludes --serial and --tcp");
  }
  if (values.count("baud") && !line_bauds::Refusal(site.baud).empty()) {
    throw std::invalid_argument("--baud " + line_bauds::Refusal(site.baud));
  }
  if (retries < 0 || retries > int(kMaxRetries)) {
    throw std::invalid_argument("--retries must be 0 to " + std::to_string(kMaxRetries));
  }
  site.retries = static_cast<unsigned>(retries);
  if (!(backoffCap > 0 && backoffCap <= 24 * 3600)) {
    throw std::invalid_argument("--backoff-cap must be more than 0 and at most a day");
  }

  if (!sitePath.empty()) {
    for (const char* single : {"slave", "registers", "settings", "data-id", "simulate"}) {
      if (values.count(single)) {
        throw std::invalid_argument(std::string("--") + single +
                                    " is for a single unit; the site file gives its units");
      }
    }
    // The site file's line, with what the command line gives in its place.
    const SiteConfig command = site;
    site = ReadSiteFile(sitePath);
    if (!command.serial.empty() || !command.tcp.empty()) {
      site.serial = command.serial;
      site.tcp = command.tcp;
      site.rs485 = command.rs485;
    }
    if (values.count("rs485")) site.rs485 = true;
    if (values.count("baud")) site.baud = command.baud;
    if (values.count("timeout")) site.timeout = command.timeout;
    if (values.count("pause")) site.pause = command.pause;
    if (values.count("dictionary")) site.dictionary = command.dictionary;
    if (values.count("retries")) site.retries = command.retries;
    if (!values.count("metrics")) options.metrics = site.metrics;
    if (site.RealLine()) {
      for (const UnitConfig& unit : site.units) {
        if (!unit.registersPath.empty()) {
          throw std::invalid_argument(sitePath + ": unit \"" + unit.name +
                                      "\": registers only for simulated units (no line)");
        }
      }
    }
  } else {
    site.name = kSingleUnitName;
    if (slave < 0 || slave > 255) throw std::invalid_argument("--slave must be 0..255");
    UnitConfig unit;
    unit.name = kSingleUnitName;
    unit.address = slave;
    unit.dataId = dataId;
    unit.registersPath = registersPath;
    if (!settingsPath.empty()) unit.settings = ReadJsonFile(settingsPath);
    site.units.push_back(std::move(unit));
  }
  if (values.count("mqtt-queue")) {
    if (mqttQueue < 0 || mqttQueue > kMostMqttQueued) {
      throw std::invalid_argument("--mqtt-queue must be 0 to " + std::to_string(kMostMqttQueued) +
                                  " messages");
    }
    mqtt.queue = std::size_t(mqttQueue);
  }
  TakeMqttOptions(values, mqtt, site);
  if (values.count("backoff-cap")) {
    site.backoff.cap = std::chrono::milliseconds(std::llround(backoffCap * 1000));
  }
  if (values.count("no-backoff")) site.backoff.enabled = false;
  CheckLine(site);
  // Given, even as "", it is an address to check: "" would serve nothing.
  if (values.count("metrics") || !options.metrics.empty()) {
    ParseHostPort(options.metrics, "--metrics", true);
  }
  if (!site.dictionary.empty() && !std::filesystem::is_directory(site.dictionary)) {
    throw std::invalid_argument(site.dictionary + ": no such folder (the dictionary's, which holds ini/)");
  }

  if (steps.empty()) steps = {"pass", "show"};
  for (const std::string& step : steps) {
    options.steps.push_back(table.Parse(step, options));
  }
  if (options.eventsPath == "-" && options.Watches()) {
    throw std::invalid_argument("watch takes the terminal: give --events a file");
  }
  return options;
}

bool Options::MakesRecords() const {
  for (const std::shared_ptr<Step>& step : steps) {
    if (step->MakesRecords()) return true;
  }
  return false;
}

bool Options::Watches() const {
  for (const std::shared_ptr<Step>& step : steps) {
    if (step->TakesScreen()) return true;
  }
  return false;
}
