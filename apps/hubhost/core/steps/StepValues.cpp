/*
 * Turns the text of step values into numbers and bytes, and refuses text that is not used up to
 * its last character. The number parsers share one pattern: the library conversion reports how
 * many characters it took, and a failed conversion sets that count to 0, so one check covers bad
 * text, overflow and trailing characters. Refusals are std::invalid_argument, with the step's text
 * in the message for values and the path for files.
 */
#include "core/steps/StepValues.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

unsigned long ParseCount(const std::string& text, const std::string& step) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // Digits from the first character: stoul skips leading spaces and takes a
  // sign after them, wrapping " -1" to the largest count.
  if (text.empty() || used != text.size() || text[0] < '0' || text[0] > '9') {
    throw std::invalid_argument("step \"" + step + "\": \"" + text + "\" is not a whole number");
  }
  return value;
}

// Unlike ParseCount this takes a sign, so "-5" is a valid code. The range is checked while the
// value is still a long, before the cast could change it.
int ParseCode(const std::string& text, const std::string& step) {
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || value < INT32_MIN || value > INT32_MAX) {
    throw std::invalid_argument("step \"" + step + "\": \"" + text + "\" is not a control code");
  }
  return static_cast<int>(value);
}

// stod also reads "inf" and "nan", which the isfinite check refuses; "1e3" passes as 1000 and 0 is
// allowed.
double ParseSeconds(const std::string& text, const std::string& step) {
  std::size_t used = 0;
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || !std::isfinite(value) || value < 0) {
    throw std::invalid_argument("step \"" + step + "\": \"" + text + "\" is not a duration");
  }
  return value;
}

// Two digits make one byte, in either case: "0a1F" gives 10 and 31. Empty text gives no bytes and
// is no error.
std::vector<unsigned char> ParseHex(const std::string& hex, const std::string& step) {
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("step \"" + step + "\": odd number of hex digits");
  }
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    // Checked before stoul, which would accept a pair such as "+1" or " 1" as a number.
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      throw std::invalid_argument("step \"" + step + "\": \"" + pair + "\" is not hex");
    }
    bytes.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(path + ": cannot open file");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
