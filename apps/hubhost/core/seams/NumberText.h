#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/value.h>

// `value` in fixed notation with `decimals` digits after the point. hubhost
// formats its numbers into text of their own instead of setting a format on
// standard output, which the plug-in writes its own lines to.
inline std::string FixedText(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A value the unit holds in single precision, widened to double: the
// shortest of one or two decimals that reads back as the same
// single-precision value (22.55f is "22.6", not 22.600000381469727);
// failing both (not a value the unit scales), as many significant digits as
// that value needs.
inline std::string SingleText(double value) {
  const float single = static_cast<float>(value);
  char text[400];
  for (int decimals = 1; decimals <= 2; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (static_cast<float>(std::strtod(text, nullptr)) == single) return text;
  }
  for (int digits = 3; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// A snapshot member's value as text, as hubhost shows, exports and serves
// it: a JSON integer whole; a JSON real as SingleText (the unit scales in
// tenths and hundredths in single precision, so the snapshot's
// 15.199999809265137 is 15.2 and 8.57 stays 8.57); a text as it is; null
// "-"; an array or object as compact JSON.
std::string ValueText(const Json::Value& value);
