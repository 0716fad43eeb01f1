#include "core/StepTable.h"

#include <algorithm>
#include <stdexcept>

#include "core/Options.h"

void StepWords::NeedValue(bool given) const {
  if (!given) throw std::invalid_argument("step \"" + text + "\" needs a value");
}

void StepWords::NeedNoValue() const {
  if (hasValue) throw std::invalid_argument("step \"" + text + "\" takes no value");
}

void StepTable::Add(const std::string& name, std::string help, Parser parse) {
  parsers_[name] = std::move(parse);
  help_.push_back(std::move(help));
}

std::unique_ptr<Step> StepTable::Parse(const std::string& written, const Options& options) const {
  StepWords words;
  words.written = written;
  words.text = written;
  // A trailing "@WORD" of unit-name characters names a unit, and must name
  // one: a mistyped name is not taken as part of a control text, which would
  // send that command to every unit.
  const auto at = written.rfind('@');
  if (at != std::string::npos && IsUnitName(written.substr(at + 1))) {
    words.unit = written.substr(at + 1);
    const std::vector<std::string> unitNames = options.site.UnitNames();
    if (std::find(unitNames.begin(), unitNames.end(), words.unit) == unitNames.end()) {
      throw std::invalid_argument("step \"" + written + "\": no unit \"" + words.unit + "\"");
    }
    words.text = written.substr(0, at);
  }
  const auto equals = words.text.find('=');
  words.name = words.text.substr(0, equals);
  words.hasValue = equals != std::string::npos;
  words.value = words.hasValue ? words.text.substr(equals + 1) : "";
  const auto parser = parsers_.find(words.name);
  if (parser == parsers_.end()) throw std::invalid_argument("unknown step \"" + words.text + "\"");
  return parser->second(words, options);
}

std::string StepTable::Help() const {
  std::string help;
  for (const std::string& lines : help_) help += lines;
  return help;
}
