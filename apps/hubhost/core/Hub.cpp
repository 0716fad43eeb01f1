#include "core/Hub.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "core/Capability.h"
#include "core/CheckSite.h"
#include "core/Options.h"
#include "core/Session.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"
#include "core/Transports.h"
#include "core/output/EventLog.h"
#include "core/output/HumanPassLines.h"
#include "core/output/PassEvents.h"
#include "core/output/PluginLog.h"
#include "core/output/RunOutput.h"
#include "core/plugin/DictionaryFolder.h"
#include "core/plugin/PluginLibrary.h"
#include "core/steps/RunSteps.h"
#include "line/LineSettings.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;  // also a line that cannot be set up as asked
constexpr int kSignalled = 128;  // plus the signal's number

}  // namespace

int RunHub(int argc, char** argv, const std::vector<Capability*>& capabilities) {
  StepTable table;  // in the order of the help
  AddPassStep(table);
  AddControlSteps(table);
  AddSnapshotStep(table);
  AddDeviceCallSteps(table);
  AddSleepStep(table);
  for (Capability* capability : capabilities) capability->AddSteps(table);

  Options options;
  std::string help;
  // Declared before everything that writes, destroyed after it: the plug-in
  // writes its lines to standard output until it is unloaded.
  std::unique_ptr<PluginLog> pluginLog;
  std::unique_ptr<EventLog> events;
  TransportFactory makeTransport;
  try {
    options = ParseOptions(argc, argv, table, capabilities, help);
    if (options.help) {
      std::cout << help;
      return kDone;
    }
    if (options.version) {
      std::cout << "hubhost " << HUBHOST_VERSION << "\n";
      return kDone;
    }
    if (options.check) {
      std::unique_ptr<PluginLibrary> plugin;
      try {
        plugin = std::make_unique<PluginLibrary>(options.plugin.empty() ? DefaultPluginPath()
                                                                        : options.plugin);
      } catch (const PluginLoadError& e) {
        throw std::invalid_argument(std::string("cannot load the plug-in: ") + e.what());
      }
      std::cout << CheckSite(options, *plugin, capabilities);
      return kDone;
    }
    for (Capability* capability : capabilities) capability->Prepare(options);
    makeTransport = [line = MakeTransportFactory(options), &capabilities](std::size_t unit,
                                                                          int deviceBaud) {
      std::unique_ptr<ModbusTransport> transport = line(unit, deviceBaud);
      for (Capability* capability : capabilities) {
        transport = capability->UnitTransport(unit, std::move(transport));
      }
      return transport;
    };
    // The plug-in's lines would tear the watch screen: to the log, or dropped.
    if (!options.pluginLog.empty() || options.Watches()) {
      pluginLog = std::make_unique<PluginLog>(options.pluginLog.empty() ? "/dev/null"
                                                                        : options.pluginLog);
    }
    events = std::make_unique<EventLog>(options.eventsPath,
                                        pluginLog ? pluginLog->HostOutput() : std::cout);
  } catch (const std::exception& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    return kUsage;
  }

  // Declared before the session and its catch blocks: an exception thrown by
  // the plug-in has its type in the plug-in, which must stay loaded until the
  // exception is handled.
  std::unique_ptr<PluginLibrary> plugin;
  try {
    plugin = std::make_unique<PluginLibrary>(options.plugin.empty() ? DefaultPluginPath()
                                                                    : options.plugin);
  } catch (const PluginLoadError& e) {
    std::cerr << "hubhost: cannot load the plug-in: " << e.what() << "\n";
    return kUsage;
  }
  std::ostream& out = pluginLog ? pluginLog->HostOutput() : std::cout;
  const int outputDescriptor = pluginLog ? pluginLog->HostDescriptor() : STDOUT_FILENO;
  std::vector<std::string> unitLines;
  for (const UnitConfig& unit : options.site.units) {
    if (options.site.SeveralLines()) unitLines.push_back(unit.lineName);
  }
  RunOutput output(*events, options.eventsPath == "-", out, options.site.UnitNames(), unitLines);
  PassEvents passEvents;
  HumanPassLines humanLines(options.quiet);
  RunSeams seams;
  std::unique_ptr<Session> session;
  // What refers to the session and the plug-in goes before them.
  const auto closeCapabilities = [&capabilities] {
    for (Capability* capability : capabilities) capability->Close();
  };
  try {
    for (Capability* capability : capabilities) capability->Open(options, seams);
    const DictionaryFolder dictionary(options.site.dictionary);
    if (!dictionary.HasDictionary()) {
      // The plug-in says so only among its own lines, then polls without
      // alarms or analog checks.
      std::cerr << "hubhost: no dictionary in " << dictionary.IniFolder()
                << ", where the plug-in looks: it reports no alarm and checks no analog "
                   "point; --dictionary DIR names the folder that holds ini/\n";
    }
    session = std::make_unique<Session>(options, *plugin, makeTransport, output);
    session->AddListener(passEvents);
    RunStart start{*session, options, seams, outputDescriptor};
    for (Capability* capability : capabilities) capability->Start(start);
    session->AddListener(humanLines);
    for (Capability* capability : capabilities) capability->Begin();
  } catch (const LineSetupError& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    closeCapabilities();
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    closeCapabilities();
    return kFailed;
  }
  StopOnSignals(outputDescriptor);
  int status = kDone;
  try {
    status = session->Run(options.steps);
  } catch (const LineSetupError& e) {
    // A run that only listens opens its line in its step: a line that
    // cannot be set up is then what it is at start for the others.
    std::cerr << "hubhost: " << e.what() << "\n";
    status = options.OnlyListens() ? kUsage : kFailed;
  } catch (const std::exception& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    status = kFailed;
  }
  for (Capability* capability : capabilities) {
    if (!capability->Finish() && status == kDone) status = kFailed;
  }
  closeCapabilities();
  PrintLinkSummary(options.site, session->Schedulers(), out);
  // Ended by a stop signal: as a shell reports a program the signal ended,
  // whatever the passes before it did.
  if (StopSignalNumber() != 0) {
    // A history's writer may be waiting out another program's lock (its
    // busy timeout, seconds): what it still held was dropped and said so,
    // and SQLite keeps the file whole without it. Everything else ends as
    // on a return; no capability's thread is waited for.
    session.reset();
    plugin.reset();
    events.reset();
    pluginLog.reset();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(kSignalled + StopSignalNumber());
  }
  return status;
}
