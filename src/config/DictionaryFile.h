#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <boost/property_tree/ptree.hpp>

using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmSignalIdMap = std::map<std::string, std::string>;

// The first dictionary file that exists of "./ini/" then "./ini/roreri/",
// data id before device type, ".yaml" before ".ini". Logs the choice; returns
// "" when there is none.
std::string FindDictionaryFile(std::uint32_t dataId, const std::string& deviceType);

// Parses an INI dictionary. Throws the INI reader's error, which names the
// file and line, or "cannot open file".
boost::property_tree::ptree ParseDictionaryFile(const std::string& path);

// [AI]: label = signal id, signal name (split at the first comma; without
// one both are the whole value). Throws when the section is missing.
void StoreAiSection(const boost::property_tree::ptree& dictionary, AiSignalMap& map);
// [ALARM]: label = signal id[, anything]. Logs each entry. Throws when the
// section is missing.
void StoreAlarmSection(const boost::property_tree::ptree& dictionary, AlarmSignalIdMap& map);

// "AI <data id>", then a line per entry.
void LogAiSignalMap(std::uint32_t dataId, const AiSignalMap& map);
