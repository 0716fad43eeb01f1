#pragma once

#include <cstdlib>
#include <string>

#include <json/value.h>

// Settings and commands are read through the text form of a JSON value: a
// string unchanged, a number in decimal, null as "". An array or an object
// has none, and the JSON library throws.
inline std::string TextOf(const Json::Value& value) { return value.asString(); }

// Present and not null.
inline bool Given(const Json::Value& value) { return !value.isNull(); }

// The leading base-10 integer of a text; 0 when there is none.
inline long LeadingInteger(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The leading number of a text, narrowed to float; 0 when there is none.
inline float LeadingFloat(const std::string& text) {
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}
