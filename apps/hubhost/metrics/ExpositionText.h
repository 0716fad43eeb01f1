#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Prometheus' text exposition format, version 0.0.4: metric families, each
// its HELP and TYPE lines followed by all of its samples.
class ExpositionText {
 public:
  using Labels = std::vector<std::pair<std::string, std::string>>;

  // Starts a family; its samples follow before the next family starts.
  void Family(const std::string& name, const char* type, const std::string& help);
  // `name` is the family's, or with its suffix (_bucket, _sum, _count).
  void Sample(const std::string& name, const Labels& labels, double value);
  void Sample(const std::string& name, const Labels& labels, std::uint64_t value);
  // A value already written as the format reads it.
  void Sample(const std::string& name, const Labels& labels, std::string_view value);

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A label's value with backslash, double quote and line feed escaped.
std::string EscapedLabelValue(std::string_view value);
// A HELP text with backslash and line feed escaped.
std::string EscapedHelp(std::string_view help);
// A sample value: the shortest text that reads back as `value`; +Inf, -Inf, NaN.
std::string SampleValue(double value);
