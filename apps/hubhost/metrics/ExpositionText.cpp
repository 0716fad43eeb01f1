/*
 * Builds a metrics page by appending to a single string: Family writes a family's two heading
 * lines, and a Sample call adds one line. The double and integer overloads only turn their value
 * into text; the string_view overload writes the line for them all.
 */
#include "metrics/ExpositionText.h"

#include <charconv>
#include <cmath>

namespace {

// A raw line feed would end the line early and a raw quote would end a label's value. HELP text
// stands unquoted, so its quotes pass as they are.
std::string Escaped(std::string_view text, bool quotes) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '"' && quotes) {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string EscapedLabelValue(std::string_view value) { return Escaped(value, true); }

std::string EscapedHelp(std::string_view help) { return Escaped(help, false); }

std::string SampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters, as -2.2250738585072014e-308 does,
  // so to_chars cannot run out of room here.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void ExpositionText::Family(const std::string& name, const char* type, const std::string& help) {
  text_ += "# HELP " + name + " " + EscapedHelp(help) + "\n";
  text_ += "# TYPE " + name + " " + type + "\n";
}

void ExpositionText::Sample(const std::string& name, const Labels& labels, std::string_view value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += labels[i].first + "=\"" + EscapedLabelValue(labels[i].second) + '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void ExpositionText::Sample(const std::string& name, const Labels& labels, double value) {
  Sample(name, labels, std::string_view(SampleValue(value)));
}

// Written as an integer, a count past 2^53 keeps its last digits, which a double would round.
void ExpositionText::Sample(const std::string& name, const Labels& labels, std::uint64_t value) {
  Sample(name, labels, std::string_view(std::to_string(value)));
}
