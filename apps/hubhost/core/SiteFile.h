#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/UnitHealth.h"

// One unit of a site: a device of the plug-in at a unit address.
struct UnitConfig {
  std::string name;
  int address = 1;  // Modbus unit address (unit id over TCP)
  unsigned dataId = 1;
  Json::Value settings{Json::objectValue};  // for InitSetting
  std::string registersPath;  // the simulated unit's overrides, without a line
};

// The most messages kept for a broker that is away ("queue", --mqtt-queue).
constexpr long long kMostMqttQueued = 10000000;

// The export of a site's units to an MQTT broker (export/MqttExporter),
// from the site file's "mqtt" object and the --mqtt options.
struct MqttConfig {
  std::string url;  // "" exports nothing
  std::string credentials;  // a file: user name, password
  std::string ca;  // CA file for mqtts://
  std::string clientId;  // "": hubhost-<site>
  int keepalive = 30;
  int qos = 1;
  std::string prefix = "tavik";
  double heartbeat = 60;
  std::size_t queue = 10000;
  // Home Assistant's discovery topics start with this; "" sends none.
  std::string discoveryPrefix = "homeassistant";
  bool commands = false;   // take commands on the units' set topics
  bool rawWrites = false;  // among them raw register writes (codes 206, 210)
};

// The units on one line, and the line: a serial device, a TCP gateway, or
// none (each unit then polls a simulated unit of its own).
struct SiteConfig {
  std::string serial;
  int baud = 0;  // 0: the device's own rate
  std::string tcp;
  bool rs485 = false;
  double timeout = 1.0;
  std::optional<double> pause;  // seconds; none given: what the line needs (LinePause)
  // Times a request that got no reply is sent again before its pass fails.
  unsigned retries = 1;
  BackoffPolicy backoff;
  std::vector<UnitConfig> units;
  // The folder that holds the plug-in's dictionary folder, ini/; "": the
  // working folder.
  std::string dictionary;
  // The site's name in its topics: the file's "name", else the file's name
  // without its folder and ".json"; "unit" without a file.
  std::string name = "unit";
  MqttConfig mqtt;
  std::string metrics;  // the file's "metrics", ADDR:PORT; "" none

  bool RealLine() const { return !serial.empty() || !tcp.empty(); }
  std::vector<std::string> UnitNames() const;
};

// The most retries a line takes: more only hides a unit that is gone.
constexpr unsigned kMaxRetries = 10;

// Letters, digits, '_', '-' and '.', at least one: what a unit's name is
// made of, so that "@NAME" after a step can name it.
bool IsUnitName(const std::string& text);

// Reads a site file (JSON):
//   {"name": NAME, "metrics": "ADDR:PORT",
//    "line": {"serial": DEVICE, "baud": N, "rs485": BOOL | "tcp": "HOST:PORT",
//             "timeout": SECONDS, "pause": SECONDS, "retries": N},
//    "backoff": {"initial": SECONDS, "cap": SECONDS} | false,
//    "dictionary": FOLDER,
//    "name": SITE, "metrics": ADDR:PORT,
//    "mqtt": {"url": URL, "credentials": PATH, "ca": PATH, "client_id": ID,
//             "keepalive": SECONDS, "qos": 0|1|2, "prefix": P, "heartbeat": SECONDS,
//             "queue": N},
//    "units": [{"name": NAME, "unit": ADDRESS, "dataId": N,
//               "settings": PATH, "registers": PATH}, ...]}
// "name", "metrics", "line", "backoff", "dictionary" and "mqtt" are optional, as are every member of a unit but its
// name; paths are relative to the site file's folder. Settings files are
// read now. Throws std::invalid_argument naming the file and the member.
SiteConfig ReadSiteFile(const std::string& path);

// Checks what a site's line, backoff and unit addresses may hold, from a
// file or from the command line; throws std::invalid_argument with the
// option's name. On a serial line a unit's address is 1..247 (0 is every
// unit at once); over TCP 0..247 or 255; no two units share one.
void CheckLine(const SiteConfig& site);
