#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <json/value.h>

// Settings and commands are read through the text form of a JSON value: a
// string unchanged, a number in decimal, null as "". An array or an object
// has none, and the JSON library throws.
inline std::string TextOf(const Json::Value& value) { return value.asString(); }

// Present and not null.
inline bool Given(const Json::Value& value) { return !value.isNull(); }

// The leading base-10 integer of a text; 0 when there is none. Beyond the
// 32-bit range it saturates, as `strtol` does on the 32-bit target, so that a
// setting means the same on every ABI (a wider long would otherwise wrap when
// narrowed: 4294967297 would read as 1).
inline std::int32_t LeadingInteger(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max()));
}

// The leading number of a text, narrowed to float; 0 when there is none.
inline float LeadingFloat(const std::string& text) {
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}
