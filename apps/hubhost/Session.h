#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EventLog.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "Transports.h"
#include "host/HubController.h"
#include "host/JsonEventObserver.h"
#include "host/SPModbus.h"

class ModbusTransport;

// One device of a loaded plug-in, configured and driven through the steps.
class Session {
 public:
  // Creates and configures a device of the plug-in. Throws whatever the
  // plug-in throws from its configuration. The plug-in must stay loaded
  // until such an exception has been handled: its type lives there.
  Session(const Options& options, const PluginLibrary& plugin,
          const TransportFactory& makeTransport, EventLog& events, std::ostream& human);
  ~Session();

  // Runs the steps in order; returns 0, or 1 when a pass or a write failed.
  // Lets the plug-in's exceptions through.
  int Run(const std::vector<Step>& steps);

  const HubController& Controller() const { return *controller_; }

 private:
  class Observer : public JsonEventObserver {
   public:
    Observer(EventLog& events);
    void OnCheckThresholdBool(int level, const std::string& a, const std::string& b,
                              const std::string& c, const std::string& d, bool state,
                              unsigned short seq) override;
    void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                          int kind) override;
    void OnCheckAOReport(const std::string& signalId, float value) override;
    void StartPass();

    std::vector<std::string> standing;  // alarms reported standing in this pass
    unsigned alarmReports = 0;
    unsigned analogChecks = 0;
    unsigned changeReports = 0;
  };

  bool RunPasses(const Step& step);
  bool RunControl(const Step& step);
  std::string SnapshotText();
  void RunShow();
  void RunQuery(const Step& step);
  void Pause(double seconds) const;

  const Options& options_;
  EventLog& events_;
  std::ostream& human_;
  Observer observer_;
  std::shared_ptr<HubController> controller_;
  std::unique_ptr<VDeviceInterface> device_;
  SPModbus* modbus_ = nullptr;
  unsigned long passIndex_ = 0;
};

// Set by SIGINT and SIGTERM: pass=0 stops after the pass under way.
void StopOnSignals();
