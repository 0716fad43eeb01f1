/*
 * Turns the text of one step into a Step, refusing bad input with std::invalid_argument. ParseStep
 * first splits off a trailing unit name, then cuts the rest into a name and a value, and the name
 * picks the branch that fills the fields its kind uses. The helpers that check numbers, hex and
 * labels take the step's text so that their messages can quote it. The files of cache and settings
 * steps are read during parsing, so the Step carries their contents and not their paths.
 */
#include "Step.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "InputFiles.h"
#include "Options.h"
#include "SiteFile.h"
#include "TrendChart.h"

namespace {

// std::stoul takes a minus sign and wraps the value round, so a leading sign is refused
// separately. When it throws, for no digits or too large a number, used becomes 0, which cannot
// match the length of a non-empty text. With "12x", used is 2 and the length 3, so the text is
// refused.
unsigned long ParseCount(const std::string& text, const std::string& step) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || text[0] == '-' || text[0] == '+') {
    throw std::invalid_argument("step \"" + step + "\": \"" + text + "\" is not a whole number");
  }
  return value;
}

// A long can be wider than an int, so the range is checked before the cast: 2147483648 is refused,
// while -5 is accepted.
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

std::vector<unsigned char> ParseHex(const std::string& hex, const std::string& step) {
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("step \"" + step + "\": odd number of hex digits");
  }
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    // std::stoul alone would let a pair such as "+f" or "0x" through, so both characters are
    // checked first. "1aFF" gives the bytes 0x1a and 0xff.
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

// "OUT[:FROM[:TO]]" of history and trend steps.
void ParseOutAndRange(const std::string& value, const std::string& step, Step& parsed) {
  // The first colon ends the file name, so a path holding a colon cannot be given. In "a.csv:X:Y"
  // the file is a.csv and "X:Y" goes whole to ParseHistoryRange; with no colon the range keeps its
  // default.
  const auto colon = value.find(':');
  parsed.out = value.substr(0, colon);
  if (parsed.out.empty()) throw std::invalid_argument("step \"" + step + "\" needs a file to write");
  if (colon == std::string::npos) return;
  try {
    parsed.range = ParseHistoryRange(value.substr(colon + 1));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("step \"" + step + "\": " + e.what());
  }
}

// For "a,b" the first turn takes "a" and moves start to 2, and the second finds no comma and takes
// the rest. "a," leaves start at the end of the text, where substr gives an empty label, so it is
// refused.
std::vector<std::string> ParseLabels(const std::string& text, const std::string& step) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    labels.push_back(text.substr(start, comma - start));
    if (labels.back().empty()) throw std::invalid_argument("step \"" + step + "\": an empty label");
    if (comma == std::string::npos) return labels;
    start = comma + 1;
  }
}

}  // namespace

Step ParseStep(const std::string& written, const std::vector<std::string>& unitNames) {
  Step step;
  step.text = written;
  std::string text = written;
  // A trailing "@WORD" of unit-name characters names a unit, and must name
  // one: a mistyped name is not taken as part of a control text, which would
  // send that command to every unit.
  const auto at = written.rfind('@');
  if (at != std::string::npos && IsUnitName(written.substr(at + 1))) {
    step.unit = written.substr(at + 1);
    if (std::find(unitNames.begin(), unitNames.end(), step.unit) == unitNames.end()) {
      throw std::invalid_argument("step \"" + written + "\": no unit \"" + step.unit + "\"");
    }
    text = written.substr(0, at);
  }
  // The first equals sign splits, so a value may hold more of them. With none, the whole text is
  // the name.
  const auto equals = text.find('=');
  const std::string name = text.substr(0, equals);
  const bool hasValue = equals != std::string::npos;
  const std::string value = hasValue ? text.substr(equals + 1) : "";
  auto need = [&](bool given) {
    if (!given) throw std::invalid_argument("step \"" + text + "\" needs a value");
  };

  if (name == "pass") {
    step.kind = Step::Kind::Pass;
    if (hasValue) step.count = ParseCount(value, text);
  } else if (name == "control" || name == "control-hex") {
    need(hasValue);
    step.kind = Step::Kind::Control;
    // "control=5:a:b" gives code 5 and the input "a:b". A control step may leave the input out;
    // control-hex must have the colon, though nothing need follow it.
    const auto colon = value.find(':');
    step.code = ParseCode(value.substr(0, colon), text);
    const std::string input = colon == std::string::npos ? "" : value.substr(colon + 1);
    if (name == "control") {
      step.in.assign(input.begin(), input.end());
    } else {
      need(colon != std::string::npos);
      step.in = ParseHex(input, text);
    }
  } else if (name == "snapshot" || name == "show" || name == "watch") {
    if (hasValue) throw std::invalid_argument("step \"" + text + "\" takes no value");
    step.kind = name == "snapshot" ? Step::Kind::Snapshot
                : name == "show"   ? Step::Kind::Show
                                   : Step::Kind::Watch;
  } else if (name == "cache") {
    need(hasValue && !value.empty());
    step.kind = Step::Kind::Cache;
    step.in = ReadBytes(value);
  } else if (name == "query") {
    need(hasValue);
    step.kind = Step::Kind::Query;
    const auto colon = value.find(':');
    if (colon == std::string::npos) {
      throw std::invalid_argument("step \"" + text + "\": expected query=ID:NAME");
    }
    const unsigned long id = ParseCount(value.substr(0, colon), text);
    // Checked before the cast, which would drop the high bits where unsigned long has 64 bits.
    if (id > UINT32_MAX) throw std::invalid_argument("step \"" + text + "\": id too large");
    step.id = static_cast<unsigned>(id);
    step.name = value.substr(colon + 1);
  } else if (name == "settings") {
    need(hasValue && !value.empty());
    step.kind = Step::Kind::Settings;
    step.settings = ReadJsonFile(value);
  } else if (name == "sleep") {
    need(hasValue);
    step.kind = Step::Kind::Sleep;
    step.seconds = ParseSeconds(value, text);
    if (!step.unit.empty()) throw std::invalid_argument("step \"" + written + "\": sleep is for the whole site");
  } else if (name == "history" || name == "trend") {
    need(hasValue && !value.empty());
    if (unitNames.size() > 1 && step.unit.empty()) {
      throw std::invalid_argument("step \"" + written + "\": on a site, name its unit (@NAME)");
    }
    if (name == "history") {
      step.kind = Step::Kind::History;
      ParseOutAndRange(value, text, step);
    } else {
      step.kind = Step::Kind::Trend;
      // "a,b:out.png:X" splits here into the labels a and b and the rest, which ParseOutAndRange
      // splits again.
      const auto colon = value.find(':');
      if (colon == std::string::npos) {
        throw std::invalid_argument("step \"" + text + "\": expected trend=LABEL[,LABEL...]:OUT");
      }
      step.labels = ParseLabels(value.substr(0, colon), text);
      ParseOutAndRange(value.substr(colon + 1), text, step);
      TrendTerminal(step.out);
      // They become strings of the chart's script; a line break there would
      // be a command of its own.
      bool control = HasControlCharacter(step.out);
      for (const std::string& label : step.labels) control = control || HasControlCharacter(label);
      if (control) {
        // Not echoed: the control character would go to the terminal too.
        throw std::invalid_argument("a trend step with a control character in a label or its file name");
      }
    }
  } else {
    throw std::invalid_argument("unknown step \"" + text + "\"");
  }
  return step;
}
