#pragma once

#include <deque>
#include <memory>
#include <mutex>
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
#include "core/lines/PolledLine.h"
#include "line/SiteScheduler.h"

// The devices of a loaded plug-in, one for each unit of the site,
// configured and driven through the steps by one scheduler on each line.
// A step that polls several lines polls each on a thread of its own; each
// pass of a unit goes to the listeners, one hand-off at a time; the session
// knows none of them.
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
  // Each line's scheduler, in the site's order, for the link statistics.
  std::vector<const SiteScheduler*> Schedulers() const;

  // SiteUnits
  std::size_t UnitCount() const override { return units_.size(); }
  const UnitConfig& Config(std::size_t unit) const override { return *units_.at(unit).config; }
  std::vector<std::size_t> UnitsOf(const std::string& name) const override;
  std::string SnapshotText(std::size_t unit) override;
  Json::Value Snapshot(std::size_t unit) override;

  // SiteDevices
  VDeviceInterface& Device(std::size_t unit) override { return *units_.at(unit).device; }
  SPModbus& Modbus(std::size_t unit) override { return *units_.at(unit).modbus; }
  const Provider& DeviceProvider() const override { return *provider_; }
  void InDictionaryFolder(const std::function<void()>& call) override { dictionary_.Within(call); }

  // SiteLine
  std::size_t LineCount() const override { return lines_.size(); }
  const SiteScheduler& LineScheduler(std::size_t line) const override {
    return lines_.at(line).scheduler;
  }
  const UnitHealth& Health(std::size_t unit) const override;
  const BackoffPolicy& Backoff() const override { return backoff_; }
  std::future<ExchangeOutcome> Post(std::size_t unit, std::function<void()> call) override;
  SiteClock& Clock() override { return clock_; }
  bool RunRound(const std::vector<std::size_t>& units) override;
  bool Poll(const std::vector<std::size_t>& units, unsigned long rounds, double interval) override;
  void Pause(double seconds) override;
  bool LinesProgressing() const override;
  void CloseIdleLine() override;

  // SitePasses
  RunOutput& Output() override { return output_; }
  void AddListener(PassListener& listener) override { listeners_.push_back(&listener); }
  void RemoveListener(PassListener& listener) override;
  void SetScreenTaken(bool taken) override;

 private:
  // One unit: its device and what hubhost keeps of it.
  struct Unit {
    const UnitConfig* config;
    std::size_t onLine = 0;  // its index on its line
    std::unique_ptr<PassObserver> observer;
    std::unique_ptr<VDeviceInterface> device;
    SPModbus* modbus = nullptr;
    unsigned long passIndex = 0;
  };

  // One round of `units` (indices on the line) on the calling thread.
  bool RoundOn(PolledLine& line, const std::vector<std::size_t>& units);
  // The rounds of a step on one line (see Poll), on the calling thread.
  bool PollLine(PolledLine& line, const std::vector<std::size_t>& units, unsigned long rounds,
                double interval);
  void HandOn(PolledLine& line, const SiteScheduler::Turn& turn);
  // Offers the listeners the time until `until` on `clock`, then waits out
  // what is left of it there.
  void Idle(SiteClock& clock, SiteClock::TimePoint until);
  void TellPollingBegun();

  RunOutput& output_;
  const DictionaryFolder dictionary_;
  const BackoffPolicy backoff_;
  std::shared_ptr<Provider> provider_;
  InterruptibleClock clock_;
  std::deque<PolledLine> lines_;
  std::deque<Unit> units_;
  std::vector<PassListener*> listeners_;
  // The units' sides of their lines, owned by their controllers.
  std::vector<ModbusTransport*> transports_;
  // Held while the listeners are called, whichever thread calls them (a
  // line's, the steps'); recursive, for a listener's call that comes back.
  std::recursive_mutex handOff_;
  // Held while the listeners take a record (OnRecord), apart from the
  // hand-off: the plug-in hands records over with its device's lock held.
  std::mutex records_;
  bool pollingTold_ = false;  // the step's OnPollingBegun was told; under handOff_
};
