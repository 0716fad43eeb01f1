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
  std::size_t line = 0;  // its line, an index of SiteConfig::lines
  // That line's name, for events and exports: a "lines" item's; "" for
  // the one line of a site file's "line" or the command line's.
  std::string lineName;
  // Where the site file gives it ("units[2]", "lines[1].units[0]"); "unit"
  // from the command line.
  std::string member = "unit";
};

// One line of a site: a serial device, a TCP gateway, or none (each of its
// units then polls a simulated unit of its own). Each line is polled on a
// thread of its own.
struct LineConfig {
  // Its name in messages, statistics and exports: a "lines" item's "name";
  // "line" for the one line of a site file's "line" or the command line's.
  std::string name = "line";
  // Where the site file gives it ("line", "lines[1]"); "" from the command
  // line.
  std::string member;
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

  bool RealLine() const { return !serial.empty() || !tcp.empty(); }
  // The serial device or the gateway's HOST:PORT; "" for simulated units.
  const std::string& Device() const { return serial.empty() ? tcp : serial; }
};

// The units of a site and their lines.
struct SiteConfig {
  std::vector<LineConfig> lines{1};  // one at least
  BackoffPolicy backoff;  // each line's scheduler's
  std::vector<UnitConfig> units;  // every line's, in the file's order
  // The folder that holds the plug-in's dictionary folder, ini/; "": the
  // working folder.
  std::string dictionary;
  // The site's name in its topics: the file's "name", else the file's name
  // without its folder and ".json"; "unit" without a file.
  std::string name = "unit";
  // The site file's members, for the capabilities to read theirs; none
  // without a file.
  SiteMembers members;

  // The first line: a site of one line has no other.
  LineConfig& Line() { return lines.front(); }
  const LineConfig& Line() const { return lines.front(); }
  bool SeveralLines() const { return lines.size() > 1; }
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
// or, for several lines, in place of "line" and "units":
//    "lines": [{"name": LINE, ...a "line"'s members, "units": [...]}, ...]
// where a line without "serial" or "tcp" polls simulated units. Every
// member but "units", a unit's name and a line's name is optional; unit
// names are unique across the site, line names across its lines; paths are
// relative to the site file's folder. `theirs` names the members the
// capabilities read ("metrics", "mqtt.url"); any other is refused. Settings
// files are read now. Throws std::invalid_argument naming the file and the
// member.
SiteConfig ReadSiteFile(const std::string& path, const std::vector<std::string>& theirs);

// Checks what a site's lines, backoff and unit addresses may hold, from a
// file or from the command line; throws std::invalid_argument with the
// option's name (and the line's, on a site of several). On a serial line a unit's address is 1..247 (0 is every
// unit at once); over TCP 0..247 or 255; no two units of a line share one.
void CheckLine(const SiteConfig& site);
