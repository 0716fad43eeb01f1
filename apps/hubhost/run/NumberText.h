#pragma once

#include <cstdio>
#include <string>

// `value` in fixed notation with `decimals` digits after the point. hubhost
// formats its numbers into text of their own instead of setting a format on
// standard output, which the plug-in writes its own lines to.
inline std::string FixedText(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
