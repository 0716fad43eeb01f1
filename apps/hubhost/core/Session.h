#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/plugin/DictionaryFolder.h"
#include "core/Options.h"
#include "core/PassListener.h"
#include "core/plugin/PassObserver.h"
#include "core/plugin/PluginLibrary.h"
#include "core/output/RunOutput.h"
#include "core/Site.h"
#include "core/Transports.h"
#include "line/SiteScheduler.h"

// The devices of a loaded plug-in, one for each unit of the site,
// configured and driven through the steps by one scheduler on their line.
// Each pass of a unit goes to the listeners; the session knows none of them.
class Session : public Site {
 public:
  // Creates and configures a device of the plug-in for each unit. Throws
  // whatever the plug-in throws from its configuration. The plug-in must
  // stay loaded until such an exception has been handled: its type lives
  // there.
  Session(const Options& options, const PluginLibrary& plugin,
          const TransportFactory& makeTransport, RunOutput& output);
  ~Session() override;

  // Runs the steps in order; returns 0, or 1 when a step failed. Lets the
  // plug-in's exceptions through.
  int Run(const std::vector<std::shared_ptr<Step>>& steps);

  // Site
  std::size_t UnitCount() const override { return units_.size(); }
  const UnitConfig& Config(std::size_t unit) const override { return *units_.at(unit).config; }
  VDeviceInterface& Device(std::size_t unit) override { return *units_.at(unit).device; }
  SPModbus& Modbus(std::size_t unit) override { return *units_.at(unit).modbus; }
  const Provider& DeviceProvider() const override { return *provider_; }
  std::vector<std::size_t> UnitsOf(const std::string& name) const override;
  const SiteScheduler& Scheduler() const override { return scheduler_; }
  SiteScheduler& Scheduler() override { return scheduler_; }
  SiteClock& Clock() override { return *clock_; }
  RunOutput& Output() override { return output_; }
  bool RunRound(const std::vector<std::size_t>& units) override;
  void Pause(double seconds) override;
  void CloseIdleLine() override;
  void InDictionaryFolder(const std::function<void()>& call) override { dictionary_.Within(call); }
  void AddListener(PassListener& listener) override { listeners_.push_back(&listener); }
  void RemoveListener(PassListener& listener) override;
  void SetScreenTaken(bool taken) override;
  std::string SnapshotText(std::size_t unit) override;
  Json::Value Snapshot(std::size_t unit) override;

 private:
  // One unit: its device and what hubhost keeps of it.
  struct Unit {
    const UnitConfig* config;
    std::unique_ptr<PassObserver> observer;
    std::unique_ptr<VDeviceInterface> device;
    SPModbus* modbus = nullptr;
    unsigned long passIndex = 0;
  };

  void HandOn(const SiteScheduler::Turn& turn);

  RunOutput& output_;
  const DictionaryFolder dictionary_;
  std::shared_ptr<Provider> provider_;
  std::unique_ptr<SiteClock> clock_;
  SiteScheduler scheduler_;
  std::deque<Unit> units_;
  std::vector<PassListener*> listeners_;
  // The units' sides of the line, owned by their controllers.
  std::vector<ModbusTransport*> transports_;
};
