/*
 * Formats floats for alarm texts, writing NaN and infinity by hand, and builds the threshold
 * description with the same formatter.
 */
#include "alarm/ValueText.h"

#include <cmath>
#include <cstdio>

void AppendValueText(float value, std::string& out) {
  if (std::isnan(value)) {
    // signbit is needed here because `value < 0` is false for any NaN.
    out += std::signbit(value) ? "-nan" : "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Nine significant digits tell every float apart; 32 bytes hold any of them.
  char text[32];
  // The float 0.1f, for example, comes out as 0.100000001.
  const int length = std::snprintf(text, sizeof text, "%.*g", 9, static_cast<double>(value));
  out.append(text, static_cast<std::size_t>(length));
}

std::string ValueText(float value) {
  std::string text;
  AppendValueText(value, text);
  return text;
}

void WriteThresholdDescription(float value, float threshold, bool above, std::string& out) {
  out = "当前值";
  AppendValueText(value, out);
  out += above ? "高于阈值:" : "低于阈值:";
  AppendValueText(threshold, out);
}
