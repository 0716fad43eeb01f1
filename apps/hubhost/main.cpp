// hubhost: a host process that loads a device plug-in, configures a device
// for each unit of a site (one unless --site gives several) and polls
// simulated or real units with them. This file wires the run: it makes the
// capabilities, fills the step table with their steps and adds their
// listeners to the session.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "HostPort.h"
#include "metrics/MetricsBook.h"
#include "metrics/server/MetricsServer.h"
#include "export/state/MqttExport.h"
#include "history/HistoryKeeper.h"
#include "host/LibmodbusTransport.h"
#include "core/plugin/DictionaryFolder.h"
#include "core/output/EventLog.h"
#include "core/output/HumanPassLines.h"
#include "core/Options.h"
#include "core/output/PassEvents.h"
#include "core/output/PluginLog.h"
#include "core/output/RunOutput.h"
#include "core/steps/RunSteps.h"
#include "core/Session.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"
#include "core/Transports.h"
#include "views/SnapshotView.h"
#include "views/ViewSteps.h"
#include "views/WatchScreen.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;  // also a line that cannot be set up as asked
constexpr int kSignalled = 128;  // plus the signal's number

}  // namespace

int main(int argc, char** argv) {
  HistoryKeeper history;
  int showColumns = 0;
  StepTable table;  // in the order of the help
  AddPassStep(table);
  AddControlSteps(table);
  AddSnapshotStep(table);
  AddShowStep(table, showColumns);
  AddWatchStep(table);
  AddDeviceCallSteps(table);
  AddSleepStep(table);
  history.AddSteps(table);

  Options options;
  std::string help;
  // Declared before everything that writes, destroyed after it: the plug-in
  // writes its lines to standard output until it is unloaded.
  std::unique_ptr<PluginLog> pluginLog;
  std::unique_ptr<EventLog> events;
  TransportFactory makeTransport;
  MqttCredentials mqttCredentials;
  // Served from their own thread until the run ends: the server is stopped
  // before the session that the book reads the clock of goes away.
  std::unique_ptr<MetricsBook> metricsBook;
  std::unique_ptr<MetricsServer> metricsServer;
  try {
    options = ParseOptions(argc, argv, table, help);
    if (options.help) {
      std::cout << help;
      return kDone;
    }
    if (options.version) {
      std::cout << "hubhost " << HUBHOST_VERSION << "\n";
      return kDone;
    }
    if (options.Watches() && !HasWatchTerminal()) {
      std::cerr << "hubhost: watch needs a terminal (standard input and output)\n";
      return kUsage;
    }
    if (options.Watches() && options.debug && isatty(STDERR_FILENO)) {
      std::cerr << "hubhost: --debug would write its frames over the watch screen: "
                   "send standard error to a file (2>FILE)\n";
      return kUsage;
    }
    makeTransport = MakeTransportFactory(options);
    if (!options.site.mqtt.url.empty()) {
      mqttCredentials = ReadMqttCredentials(options.site.mqtt.credentials, std::cerr);
    }
    if (!options.metrics.empty()) {
      // Bound now: a port in use is a usage error before any unit is polled.
      const HostPort address = ParseHostPort(options.metrics, "--metrics", true);
      metricsServer = std::make_unique<MetricsServer>(address);
      std::cerr << "hubhost: metrics on http://" << address.host << ":" << metricsServer->Port()
                << "/metrics\n";
    }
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
  RunOutput output(*events, options.eventsPath == "-", out, options.site.UnitNames());
  PassEvents passEvents;
  HumanPassLines humanLines;
  std::unique_ptr<Session> session;
  std::unique_ptr<MqttExport> mqtt;  // after the session, destroyed before it
  try {
    if (!options.historyPath.empty()) history.Open(options);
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
    if (history.IsOpen()) history.Start(*session);
    if (!options.site.mqtt.url.empty()) {
      mqtt = std::make_unique<MqttExport>(options, std::move(mqttCredentials), *session, history,
                                          output);
    }
    session->AddListener(humanLines);
    if (metricsServer) {
      MetricsBook::MqttSource mqttStatus;
      if (mqtt) mqttStatus = [exported = mqtt.get()] { return std::optional(exported->Status()); };
      metricsBook = std::make_unique<MetricsBook>(options.site.name, options.site.UnitNames(),
                                                  session->Clock(), mqttStatus);
      session->AddListener(*metricsBook);
      metricsServer->Start([book = metricsBook.get()] { return book->Render(); });
    }
  } catch (const LineSetupError& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    return kFailed;
  }
  showColumns = OutputWidth(pluginLog ? pluginLog->HostDescriptor() : STDOUT_FILENO);
  StopOnSignals(pluginLog ? pluginLog->HostDescriptor() : STDOUT_FILENO);
  int status = kDone;
  try {
    status = session->Run(options.steps);
  } catch (const std::exception& e) {
    std::cerr << "hubhost: " << e.what() << "\n";
    status = kFailed;
  }
  if (mqtt && !mqtt->Finish() && status == kDone) status = kFailed;
  if (metricsServer) metricsServer->Stop();
  PrintLinkSummary(options, session->Scheduler(), out);
  // Ended by a stop signal: as a shell reports a program the signal ended,
  // whatever the passes before it did.
  if (StopSignalNumber() != 0) {
    // The history's writer may be waiting out another program's lock (its
    // busy timeout, seconds): what it still held was dropped and said so,
    // and SQLite keeps the file whole without it. Everything else ends as
    // on a return; the writer's thread is not waited for.
    mqtt.reset();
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
