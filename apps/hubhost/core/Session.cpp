#include "core/Session.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/StopSignals.h"
#include "core/steps/UnitSnapshot.h"
#include "host/HubController.h"

Session::Session(const Options& options, const PluginLibrary& plugin,
                 const TransportFactory& makeTransport, RunOutput& output)
    : output_(output),
      dictionary_(options.site.dictionary),
      clock_(std::make_unique<InterruptibleClock>()),
      scheduler_(options.site.backoff, *clock_) {
  const auto providers = plugin.Providers();
  if (providers.empty()) throw std::runtime_error("the plug-in offers no device");
  provider_ = providers.front();
  for (const UnitConfig& config : options.site.units) {
    const std::size_t index = units_.size();
    units_.emplace_back();
    Unit& unit = units_.back();
    unit.config = &config;
    unit.observer = std::make_unique<PassObserver>(
        [this, index](const Json::Value& event) { output_.Event(index, event); },
        [this, index](const unsigned char* data, unsigned length) {
          for (PassListener* listener : listeners_) listener->OnRecord(index, data, length);
        });
    unit.device.reset(provider_->create());
    unit.modbus = dynamic_cast<SPModbus*>(unit.device.get());
    if (unit.modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
    std::unique_ptr<ModbusTransport> transport = makeTransport(index, unit.modbus->BaudRate());
    transports_.push_back(transport.get());
    auto controller = std::make_shared<HubController>(std::move(transport), options.site.retries);
    unit.modbus->SetObserver(unit.observer.get());
    unit.modbus->Init(controller, config.dataId, config.settings);
    dictionary_.Within([&] { unit.modbus->InitSetting(config.settings); });
    scheduler_.Add(config.name, *unit.modbus, controller);
  }
}

Session::~Session() {
  // The devices' code lives in the plug-in: destroy them before unloading.
  for (Unit& unit : units_) unit.device.reset();
}

std::vector<std::size_t> Session::UnitsOf(const std::string& name) const {
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    if (name.empty() || units_[i].config->name == name) which.push_back(i);
  }
  return which;
}

void Session::CloseIdleLine() {
  for (ModbusTransport* transport : transports_) transport->CloseIdle();
}

int Session::Run(const std::vector<std::shared_ptr<Step>>& steps) {
  bool ok = true;
  for (const std::shared_ptr<Step>& step : steps) {
    // Stopped by a signal: the steps after the one it ended are not run.
    if (StopRequested()) break;
    ok = step->Run(*this) && ok;
  }
  for (PassListener* listener : listeners_) ok = listener->OnRunEnd() && ok;
  return ok ? 0 : 1;
}

bool Session::RunRound(const std::vector<std::size_t>& which) {
  for (std::size_t i : which) units_[i].observer->StartPass();
  bool ok = true;
  scheduler_.RunRound(which, [&](const SiteScheduler::Turn& turn) {
    HandOn(turn);
    ok = ok && turn.outcome.ok;
  });
  return ok;
}

void Session::HandOn(const SiteScheduler::Turn& turn) {
  Unit& unit = units_[turn.unit];
  const PassDone pass{*this, scheduler_, *clock_, output_, turn.unit, ++unit.passIndex, turn,
                      unit.observer->Reports()};
  for (PassListener* listener : listeners_) listener->OnPass(pass);
}

void Session::Pause(double seconds) {
  const auto until =
      clock_->Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(seconds));
  // The listeners may spend the pause (the export's catch-up); what is left
  // of it is waited out.
  for (PassListener* listener : listeners_) {
    if (StopRequested() || clock_->Now() >= until) break;
    listener->OnIdle(until, StopSignalFlag());
  }
  clock_->SleepUntil(until);
}

void Session::RemoveListener(PassListener& listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

void Session::SetScreenTaken(bool taken) {
  output_.SetScreenTaken(taken);
  for (PassListener* listener : listeners_) listener->OnScreen(taken);
}

std::string Session::SnapshotText(std::size_t unit) { return ::SnapshotText(Device(unit)); }

Json::Value Session::Snapshot(std::size_t unit) { return ParsedSnapshot(Device(unit)); }
