#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Step.h"

struct Options;

// A step as written, split into its parts: NAME[=VALUE][@UNIT].
struct StepWords {
  std::string written;  // the whole step
  std::string text;     // without its @UNIT
  std::string name;
  bool hasValue = false;
  std::string value;
  std::string unit;     // the unit it names; empty: every unit

  // Throw std::invalid_argument unless the step has a value (`given`), or
  // has none.
  void NeedValue(bool given) const;
  void NeedNoValue() const;
};

// Every step hubhost knows, by name: each capability adds its own, and the
// command line's steps are parsed and dispatched through it.
class StepTable {
 public:
  // Makes the step from its words, with the run's options (parsed but for
  // the steps); throws std::invalid_argument with a reason.
  using Parser = std::function<std::unique_ptr<Step>(const StepWords& words, const Options& options)>;

  // `help` is the step's part of `hubhost --help`, one or more whole lines.
  void Add(const std::string& name, std::string help, Parser parse);

  // Parses one step. A step that ends in @NAME, NAME one of the site's
  // units, is for that unit only. Throws std::invalid_argument.
  std::unique_ptr<Step> Parse(const std::string& written, const Options& options) const;

  // The steps' lines of the help, in the order they were added.
  std::string Help() const;

 private:
  std::map<std::string, Parser> parsers_;
  std::vector<std::string> help_;
};
