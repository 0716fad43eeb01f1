#include "core/CheckSite.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <boost/property_tree/ini_parser.hpp>

#include "core/Capability.h"
#include "core/Options.h"
#include "core/plugin/DictionaryFolder.h"
#include "core/plugin/PluginLibrary.h"
#include "host/VDeviceInterface.h"

namespace {

// "SITE: lines[1].serial: /dev/ttyUSB1", or "--serial /dev/ttyUSB1".
std::string Named(const SiteConfig& site, const std::string& member, const std::string& value,
                  const std::string& option) {
  if (member.empty()) return "--" + option + " " + value;
  return site.members.File() + ": " + member + ": " + value;
}

// Whether the character device `device` is a terminal (a serial port, a
// USB adapter, a pseudo-terminal) by its class in sysfs: /dev/null is a
// character device too. A pseudo-terminal's other side has no entry there
// (its major numbers are 136 to 143); without sysfs, every character
// device passes.
bool TerminalDevice(dev_t device) {
  namespace fs = std::filesystem;
  constexpr unsigned kFirstPtyMajor = 136;
  constexpr unsigned kLastPtyMajor = 143;
  const fs::path classes = "/sys/dev/char";
  std::error_code error;
  if (!fs::is_directory(classes, error)) return true;
  const fs::path entry =
      classes / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  const fs::path subsystem = fs::read_symlink(entry / "subsystem", error);
  if (error) return major(device) >= kFirstPtyMajor && major(device) <= kLastPtyMajor;
  return subsystem.filename() == "tty";
}

// Looked up only: opening it would take it from a service that polls it.
void CheckSerialDevice(const SiteConfig& site, const LineConfig& line) {
  const std::string named =
      Named(site, line.member.empty() ? "" : line.member + ".serial", line.serial, "serial");
  struct stat status {};
  if (stat(line.serial.c_str(), &status) != 0) {
    throw std::invalid_argument(named + ": " +
                                (errno == ENOENT ? std::string("no such device") : std::strerror(errno)));
  }
  if (!S_ISCHR(status.st_mode) || !TerminalDevice(status.st_rdev)) throw std::invalid_argument(named + ": not a serial device");
  if (access(line.serial.c_str(), R_OK | W_OK) != 0) {
    throw std::invalid_argument(named + ": cannot be opened for reading and writing: " +
                                std::strerror(errno));
  }
}

// What the plug-in does with the file: an INI file must parse and hold the
// two sections it reads (the reader drops a section without entries); a
// .yaml one is only named.
void CheckDictionaryFile(const std::string& file, const std::string& named) {
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".ini") != 0) return;
  boost::property_tree::ptree dictionary;
  try {
    boost::property_tree::read_ini(file, dictionary);
  } catch (const boost::property_tree::ini_parser_error& e) {
    throw std::invalid_argument(named + ": " + e.what());
  }
  for (const char* section : {"AI", "ALARM"}) {
    if (!dictionary.get_child_optional(section)) {
      throw std::invalid_argument(named + ": no [" + std::string(section) + "] section with entries");
    }
  }
}

void CheckDictionary(const Options& options, const PluginLibrary& plugin) {
  const SiteConfig& site = options.site;
  const auto providers = plugin.Providers();
  if (providers.empty()) throw std::invalid_argument("the plug-in offers no device");
  // The type is the device's own: one made, never configured.
  const std::unique_ptr<VDeviceInterface> device(providers.front()->create());
  const std::string type = device->DeviceType();
  const DictionaryFolder dictionary(site.dictionary);
  for (const UnitConfig& unit : site.units) {
    const std::string where =
        (site.members.FromFile() ? site.members.File() + ": " + unit.member : "unit") + ": data id " +
        std::to_string(unit.dataId);
    const std::string file = dictionary.FileFor(unit.dataId, type);
    if (file.empty()) {
      throw std::invalid_argument(where + ": no dictionary in " + dictionary.IniFolder() + " (" +
                                  std::to_string(unit.dataId) + ".ini, " + type +
                                  ".ini, or either in roreri/ there; --dictionary DIR names the "
                                  "folder that holds ini/)");
    }
    CheckDictionaryFile(file, where + ": " + file);
  }
}

}  // namespace

std::string CheckSite(const Options& options, const PluginLibrary& plugin,
                      const std::vector<Capability*>& capabilities) {
  for (Capability* capability : capabilities) capability->Check(options);
  const SiteConfig& site = options.site;
  for (const LineConfig& line : site.lines) {
    if (!line.serial.empty()) CheckSerialDevice(site, line);
  }
  CheckDictionary(options, plugin);
  const std::size_t lines = site.lines.size();
  const std::size_t units = site.units.size();
  return (site.members.FromFile() ? site.members.File() : std::string("hubhost")) + ": ok: " +
         std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") + std::to_string(units) +
         (units == 1 ? " unit" : " units") + "\n";
}
