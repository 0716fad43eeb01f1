#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/SiteMembers.h"
#include "line/UnitHealth.h"

// One unit of a site: a device of the plug-in at a unit address.
struct UnitConfig {
  std::string name;
  int address = 1;  // Modbus unit address (unit id over TCP)
  unsigned dataId = 1;
  Json::Value settings{Json::objectValue};  // for InitSetting
  std::string registersPath;  // the simulated unit's overrides, without a line
};

// The units on one line, and the line: a serial device, a TCP gateway, or
// none (each unit then polls a simulated unit of its own).
struct SiteConfig {
  std::string serial;
  int baud = 0;  // 0: the device's own rate
  char parity = 'N';  // 'N' none, 'E' even, 'O' odd (libmodbus's letters)
  int stopBits = 1;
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
  // The site file's members, for the capabilities to read theirs; none
  // without a file.
  SiteMembers members;

  bool RealLine() const { return !serial.empty() || !tcp.empty(); }
  std::vector<std::string> UnitNames() const;
};

// The most retries a line takes: more only hides a unit that is gone.
constexpr unsigned kMaxRetries = 10;

// Letters, digits, '_', '-' and '.', at least one: what a unit's name is
// made of, so that "@NAME" after a step can name it.
bool IsUnitName(const std::string& text);

// Reads a site file (JSON):
//   {"name": SITE,
//    "line": {"serial": DEVICE, "baud": N, "parity": "none" | "even" | "odd",
//             "stopBits": 1 | 2, "rs485": BOOL | "tcp": "HOST:PORT",
//             "timeout": SECONDS, "pause": SECONDS, "retries": N},
//    "backoff": {"initial": SECONDS, "cap": SECONDS} | false,
//    "dictionary": FOLDER,
//    "units": [{"name": NAME, "unit": ADDRESS, "dataId": N,
//               "settings": PATH, "registers": PATH}, ...],
//    ...the capabilities' members}
// Every member but "units" and a unit's name is optional; paths are
// relative to the site file's folder. `theirs` names the members the
// capabilities read ("metrics", "mqtt.url"); any other is refused. Settings
// files are read now. Throws std::invalid_argument naming the file and the
// member.
SiteConfig ReadSiteFile(const std::string& path, const std::vector<std::string>& theirs);

// Checks what a site's line, backoff and unit addresses may hold, from a
// file or from the command line; throws std::invalid_argument with the
// option's name. On a serial line a unit's address is 1..247 (0 is every
// unit at once); over TCP 0..247 or 255; no two units share one.
void CheckLine(const SiteConfig& site);
