#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EventLog.h"
#include "HistoryWriter.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "StopSignals.h"
#include "Transports.h"
#include "host/HubController.h"
#include "host/JsonEventObserver.h"
#include "host/SPModbus.h"
#include "host/SiteScheduler.h"

class ModbusTransport;

// The devices of a loaded plug-in, one for each unit of the site,
// configured and driven through the steps by one scheduler on their line.
// Events and human lines name the unit when the site has more than one.
class Session {
 public:
  // Creates and configures a device of the plug-in for each unit. Throws
  // whatever the plug-in throws from its configuration. The plug-in must
  // stay loaded until such an exception has been handled: its type lives
  // there.
  Session(const Options& options, const PluginLibrary& plugin,
          const TransportFactory& makeTransport, EventLog& events, std::ostream& human);
  ~Session();

  // Runs the steps in order; returns 0, or 1 when a pass or a write failed.
  // Lets the plug-in's exceptions through.
  int Run(const std::vector<Step>& steps);

  const SiteScheduler& Scheduler() const { return scheduler_; }
  // The terminal columns `show` lays its columns out for; 0, one column.
  void SetShowWidth(int columns) { showWidth_ = columns; }

 private:
  class Observer : public JsonEventObserver {
   public:
    explicit Observer(Sink sink);
    void OnCheckThresholdBool(int level, const std::string& a, const std::string& b,
                              const std::string& c, const std::string& d, bool state,
                              unsigned short seq) override;
    void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                          int kind) override;
    void OnCheckAOReport(const std::string& signalId, float value) override;
    void OnSaveDeviceHistory(const unsigned char* data, unsigned length) override;
    void StartPass();

    // Hands each record to the history, when there is one.
    std::function<void(const unsigned char* data, unsigned length)> keepRecord;

    std::vector<std::string> standing;  // alarms reported standing in this pass
    unsigned alarmReports = 0;
    unsigned analogChecks = 0;
    unsigned changeReports = 0;
  };

  // One unit: its device and what hubhost keeps of it.
  struct Unit {
    const UnitConfig* config;
    std::unique_ptr<Observer> observer;
    std::unique_ptr<VDeviceInterface> device;
    SPModbus* modbus = nullptr;
    unsigned long passIndex = 0;
    bool restoring = false;  // the record handed back now is the stored one
  };

  bool RunPasses(const Step& step);
  void ReportTurn(const SiteScheduler::Turn& turn);
  bool RunControl(const Step& step, Unit& unit, std::size_t index);
  std::string SnapshotText(Unit& unit);
  // The snapshot parsed; not an object before a pass completed.
  Json::Value ParsedSnapshot(Unit& unit);
  void RunShow(Unit& unit);
  // The full-screen view of the site, polling until `q` or an interrupt
  // (WatchLoop.cpp).
  void RunWatch(const Step& step);
  void RunQuery(const Step& step, Unit& unit);
  void RunCache(const Step& step, Unit& unit);
  void Pause(double seconds) const;
  // History: the latest stored record of each unit handed back, the
  // writer's failures told, and the history and trend steps.
  void OpenHistory();
  void Restore(Unit& unit);
  void ReportHistoryFailures();
  // Says how many records were not stored, if any; false then.
  bool ReportUnstoredRecords();
  // Waits for the queued records; after a stop signal only for a while.
  void FinishHistory();
  void RunHistoryStep(const Step& step, Unit& unit);
  // A stored record the plug-in refused, named by its id and time.
  void ReportSkippedRecord(const Unit& unit, const HistoryRecord& record,
                           const std::string& reason);
  void WriteHistoryFile(const Step& step, Unit& unit);
  // The units a step is for, by index.
  std::vector<std::size_t> UnitsOf(const Step& step) const;
  // Names the unit, for a site of several: in an event, and before a line.
  void WriteEvent(const Unit& unit, const char* name, Json::Value args);
  std::string Prefix(const Unit& unit) const;
  void Heading(const Unit& unit);

  const Options& options_;
  EventLog& events_;
  std::ostream& human_;
  bool severalUnits_;
  bool screenTaken_ = false;  // watch owns the terminal: no human lines
  int showWidth_ = 0;
  std::unique_ptr<SiteClock> clock_;
  std::shared_ptr<Provider> provider_;           // makes the scratch devices of history steps
  std::unique_ptr<HistoryStore> historyReader_;  // this thread's connection
  std::unique_ptr<HistoryWriter> historyWriter_;
  std::vector<std::string> heldHistoryLines_;  // history failures not yet on standard error
  SiteScheduler scheduler_;
  std::deque<Unit> units_;
};
