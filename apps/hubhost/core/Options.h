#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SiteFile.h"
#include "core/Step.h"

class Capability;
class StepTable;

// What the command line asks of the core. Files it names are read here too,
// so that bad input stops the run before anything is loaded; each
// capability takes its own options and site-file members.
struct Options {
  std::string plugin;
  // The units and their line: from --site, or a site of one unit from the
  // single-unit options (--serial, --tcp, --slave, --registers, --settings,
  // --data-id and the line options).
  SiteConfig site;
  bool debug = false;
  // Human lines only for a pass that failed or changed a unit's health.
  bool quiet = false;
  std::string eventsPath;  // "" no events, "-" standard output
  std::string pluginLog;   // "" the plug-in's lines stay on standard output
  double interval = 1;
  std::vector<std::shared_ptr<Step>> steps;
  // The step `check`, alone: the site and the options are checked, and
  // nothing is polled (see CheckSite).
  bool check = false;
  bool help = false;
  bool version = false;

  bool Watches() const;  // a watch step is among the steps
  bool OnlyListens() const;  // every step only listens to the line
  // Whether a step makes records to store: one that polls, writes or loads
  // a record. A run without one opens the history to read it only.
  bool MakesRecords() const;
};

// Parses argv: the core's options, each capability's (which it takes and
// checks itself), then the steps through `table`. Throws
// std::invalid_argument with a one-line reason for people on any usage error
// or unreadable file.
Options ParseOptions(int argc, char** argv, const StepTable& table,
                     const std::vector<Capability*>& capabilities, std::string& helpText);
