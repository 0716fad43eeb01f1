#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "core/seams/RunSeams.h"
#include "line/ModbusTransport.h"

class Site;
class SiteMembers;
class StepTable;
struct Options;

// Where a capability's Start finds the run.
struct RunStart {
  Site& site;
  const Options& options;
  RunSeams& seams;  // what capabilities offer each other through the core
  int outputDescriptor;  // where hubhost's own lines go (a terminal, a file)
};

// One capability of hubhost: what it adds to a run. The core knows none of
// them by name; main makes them and hands them to the core (RunHub), which
// calls each at every stage in the order they were given (a run's
// stages, or Configure and Check for the step `check`), and ends them in
// the same order.
class Capability {
 public:
  virtual ~Capability() = default;

  // Its command-line options, for the help and the parser.
  virtual void AddOptions(boost::program_options::options_description& /*options*/) {}
  // The site-file members it reads: "metrics", or "object.member".
  virtual std::vector<std::string> SiteFileMembers() const { return {}; }
  // Its steps.
  virtual void AddSteps(StepTable& /*table*/) {}

  // Takes its options (`given`) and its site-file members (`file`), over
  // the core's options (`options`, parsed but for the steps), and checks
  // them. Throws std::invalid_argument naming the option or the member.
  virtual void Configure(const boost::program_options::variables_map& /*given*/,
                         const SiteMembers& /*file*/, const Options& /*options*/) {}
  // The step `check`, after Configure: what Prepare or Open would refuse
  // (a file unreadable, a folder missing), found without holding anything
  // a running service holds (a port, a lock, a connection). Throws
  // std::invalid_argument naming the option or the member.
  virtual void Check(const Options& /*options*/) {}
  // With the steps parsed, before the plug-in is loaded: what makes the run
  // a usage error (a terminal missing, a port in use, a file unreadable).
  // Throws std::invalid_argument.
  virtual void Prepare(const Options& /*options*/) {}
  // The plug-in loaded, before the site's devices are made: opens what it
  // keeps; may offer seams already (`seams`), or use those offered by the
  // capabilities opened before it. Throws std::runtime_error.
  virtual void Open(const Options& /*options*/, RunSeams& /*seams*/) {}
  // As the site's devices are made: the side of the line that the unit at
  // `unit` (an index) is given, `line` (the site's) or a transport of the
  // capability's own around it, through which all of the unit's requests
  // and replies go.
  virtual std::unique_ptr<ModbusTransport> UnitTransport(std::size_t /*unit*/,
                                                         std::unique_ptr<ModbusTransport> line) {
    return line;
  }
  // The site's devices made: adds its listeners, offers or takes seams.
  // Throws std::runtime_error.
  virtual void Start(RunStart& /*run*/) {}
  // Every capability started, before the first step.
  virtual void Begin() {}
  // The steps done (or a stop signal): ends its work; false when what it
  // kept failed (the run then ends with status 1).
  virtual bool Finish() { return true; }
  // Before the site and the plug-in go: lets go of whatever refers to them.
  virtual void Close() {}
};
