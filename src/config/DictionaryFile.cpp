/*
 * Picks, parses and unpacks the dictionary file that maps labels to signal ids. FindDictionaryFile
 * only chooses a path, ParseDictionaryFile turns INI text into a tree, and the two Store functions
 * copy one section each into a map. They overwrite or add entries without clearing the map, so
 * labels from an earlier load stay.
 */
#include "config/DictionaryFile.h"

#include <unistd.h>

#include <iostream>

#include <boost/property_tree/ini_parser.hpp>

namespace {

// The section, or ptree_bad_path naming it when the file has none (the INI
// reader drops a section without entries, so an empty one is missing too).
const boost::property_tree::ptree& Section(const boost::property_tree::ptree& dictionary,
                                           const char* name) {
  // The throw comes before the caller's loop starts, so a missing section leaves that caller's map
  // unchanged.
  return dictionary.get_child(name);
}

}  // namespace

std::string FindDictionaryFile(std::uint32_t dataId, const std::string& deviceType) {
  const std::string id = std::to_string(dataId);
  const std::string candidates[] = {
      "./ini/" + id + ".yaml",
      "./ini/" + id + ".ini",
      "./ini/" + deviceType + ".yaml",
      "./ini/" + deviceType + ".ini",
      "./ini/roreri/" + id + ".yaml",
      "./ini/roreri/" + id + ".ini",
      "./ini/roreri/" + deviceType + ".yaml",
      "./ini/roreri/" + deviceType + ".ini",
  };
  std::string chosen;
  // The order of the array is the priority: a file named by data id hides one named by device type
  // in the same directory.
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) == 0) {
      chosen = path;
      break;
    }
  }
  if (chosen.empty()) {
    std::cout << "data_id:" << dataId << " model:" << deviceType << " b ini not found"
              << std::endl;
  }
  std::cout << "parse ini/yaml filename:" << chosen << std::endl;
  return chosen;
}

boost::property_tree::ptree ParseDictionaryFile(const std::string& path) {
  boost::property_tree::ptree dictionary;
  boost::property_tree::read_ini(path, dictionary, std::locale());
  return dictionary;
}

void StoreAiSection(const boost::property_tree::ptree& dictionary, AiSignalMap& map) {
  for (const auto& [label, node] : Section(dictionary, "AI")) {
    const std::string& value = node.data();
    const auto comma = value.find(',');
    // Only the first comma splits: `1001,Room,A` gives the id `1001` and the name `Room,A`.
    if (comma == std::string::npos) {
      map[label] = {value, value};
    } else {
      map[label] = {value.substr(0, comma), value.substr(comma + 1)};
    }
  }
}

void StoreAlarmSection(const boost::property_tree::ptree& dictionary, AlarmSignalIdMap& map) {
  for (const auto& [label, node] : Section(dictionary, "ALARM")) {
    const std::string& value = node.data();
    // Without a comma, find returns npos and substr takes the whole value.
    const std::string id = value.substr(0, value.find(','));
    map[label] = id;
    std::cout << "alarmSignalIdMap_ " << label << " : " << id << std::endl;
  }
}

void LogAiSignalMap(std::uint32_t dataId, const AiSignalMap& map) {
  std::cout << "AI " << dataId << std::endl;
  for (const auto& [label, signal] : map) {
    std::cout << "first:" << label << " second:" << signal.first << " name:" << signal.second
              << std::endl;
  }
}
