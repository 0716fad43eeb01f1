#include "core/Session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/StopSignals.h"
#include "core/steps/UnitSnapshot.h"
#include "host/HubController.h"

namespace {

// On a site of several lines the pause between rounds is offered to the
// listeners in shares this long: another line's hand-off waits one at most.
constexpr std::chrono::milliseconds kIdleShare{50};
// A listener back this much before the end of its share had nothing more
// to do in the pause.
constexpr std::chrono::milliseconds kIdleDone{15};

std::chrono::steady_clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

Session::Session(const Options& options, const PluginLibrary& plugin,
                 const TransportFactory& makeTransport, RunOutput& output)
    : output_(output), dictionary_(options.site.dictionary), backoff_(options.site.backoff) {
  const auto providers = plugin.Providers();
  if (providers.empty()) throw std::runtime_error("the plug-in offers no device");
  provider_ = providers.front();
  for (const LineConfig& line : options.site.lines) lines_.emplace_back(line, backoff_);
  for (const UnitConfig& config : options.site.units) {
    const std::size_t index = units_.size();
    PolledLine& line = lines_.at(config.line);
    units_.emplace_back();
    Unit& unit = units_.back();
    unit.config = &config;
    unit.observer = std::make_unique<PassObserver>(
        // The plug-in reports with its device's lock held, and a listener
        // asks a device for its snapshot under the hand-off's: these take
        // locks that call nothing, never the hand-off's.
        [this, index](const Json::Value& event) { output_.Event(index, event); },
        [this, index](const unsigned char* data, unsigned length) {
          const std::lock_guard<std::mutex> lock(records_);
          for (PassListener* listener : listeners_) listener->OnRecord(index, data, length);
        });
    unit.device.reset(provider_->create());
    unit.modbus = dynamic_cast<SPModbus*>(unit.device.get());
    if (unit.modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
    auto transport =
        std::make_unique<ProgressTransport>(makeTransport(index, unit.modbus->BaudRate()), line.progress);
    transports_.push_back(transport.get());
    auto controller = std::make_shared<HubController>(std::move(transport), line.config.retries);
    unit.modbus->SetObserver(unit.observer.get());
    unit.modbus->Init(controller, config.dataId, config.settings);
    dictionary_.Within([&] { unit.modbus->InitSetting(config.settings); });
    unit.onLine = line.scheduler.Add(config.name, *unit.modbus, controller);
    line.units.push_back(index);
  }
}

Session::~Session() {
  // The devices' code lives in the plug-in: destroy them before unloading.
  for (Unit& unit : units_) unit.device.reset();
}

std::vector<const SiteScheduler*> Session::Schedulers() const {
  std::vector<const SiteScheduler*> schedulers;
  for (const PolledLine& line : lines_) schedulers.push_back(&line.scheduler);
  return schedulers;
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

const UnitHealth& Session::Health(std::size_t unit) const {
  const Unit& u = units_.at(unit);
  return lines_.at(u.config->line).scheduler.Units().at(u.onLine).health;
}

std::future<ExchangeOutcome> Session::Post(std::size_t unit, std::function<void()> call) {
  const Unit& u = units_.at(unit);
  return lines_.at(u.config->line).scheduler.Post(u.onLine, std::move(call));
}

bool Session::RunRound(const std::vector<std::size_t>& which) {
  bool ok = true;
  for (std::size_t l = 0; l < lines_.size(); ++l) {
    PolledLine& line = lines_[l];
    std::vector<std::size_t> onLine;
    for (std::size_t i : which) {
      if (units_.at(i).config->line == l) onLine.push_back(units_[i].onLine);
    }
    if (onLine.empty() && !which.empty()) continue;
    line.progress.Working(std::chrono::steady_clock::now());
    ok = RoundOn(line, onLine) && ok;
    line.progress.Idle();
  }
  return ok;
}

bool Session::RoundOn(PolledLine& line, const std::vector<std::size_t>& units) {
  for (std::size_t i = 0; i < line.units.size(); ++i) {
    if (units.empty() || std::find(units.begin(), units.end(), i) != units.end()) {
      units_[line.units[i]].observer->StartPass();
    }
  }
  bool ok = true;
  line.scheduler.RunRound(units, [&](const SiteScheduler::Turn& turn) {
    HandOn(line, turn);
    ok = ok && turn.outcome.ok;
  });
  return ok;
}

bool Session::Poll(const std::vector<std::size_t>& which, unsigned long rounds, double interval) {
  // Each line's units among `which`, by their index on the line; every one
  // of a line for none.
  std::vector<PolledLine*> polled;
  std::vector<std::vector<std::size_t>> onLine;
  for (std::size_t l = 0; l < lines_.size(); ++l) {
    std::vector<std::size_t> units;
    for (std::size_t i : which) {
      if (units_.at(i).config->line == l) units.push_back(units_[i].onLine);
    }
    if (units.empty() && !which.empty()) continue;
    polled.push_back(&lines_[l]);
    onLine.push_back(std::move(units));
  }
  {
    const std::lock_guard<std::recursive_mutex> lock(handOff_);
    pollingTold_ = false;
  }
  if (polled.size() == 1) return PollLine(*polled.front(), onLine.front(), rounds, interval);

  // A thread for each line: a silent unit or a dead gateway on one costs
  // the others nothing. The first failure of a line's thread (the plug-in
  // or a listener throwing) ends the step once every line is done.
  // Not vector<bool>: each thread writes its own element, never a shared word.
  std::vector<char> ok(polled.size(), 1);
  std::vector<std::exception_ptr> failed(polled.size());
  std::vector<std::thread> threads;
  for (std::size_t l = 0; l < polled.size(); ++l) {
    threads.emplace_back([&, l] {
      try {
        ok[l] = PollLine(*polled[l], onLine[l], rounds, interval);
      } catch (...) {
        failed[l] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failed) {
    if (failure) std::rethrow_exception(failure);
  }
  return std::all_of(ok.begin(), ok.end(), [](char line) { return line != 0; });
}

bool Session::PollLine(PolledLine& line, const std::vector<std::size_t>& units, unsigned long rounds,
                       double interval) {
  struct Idling {
    LineProgress& progress;
    ~Idling() { progress.Idle(); }
  } idling{line.progress};
  line.progress.Working(std::chrono::steady_clock::now());
  bool ok = true;
  for (unsigned long n = 0; rounds == 0 || n < rounds; ++n) {
    if (n > 0) Idle(line.clock, line.clock.Now() + Seconds(interval));
    if (StopRequested()) break;
    if (n == 0) TellPollingBegun();
    ok = RoundOn(line, units) && ok;
  }
  return ok;
}

void Session::TellPollingBegun() {
  const std::lock_guard<std::recursive_mutex> lock(handOff_);
  if (pollingTold_) return;
  pollingTold_ = true;
  for (PassListener* listener : listeners_) listener->OnPollingBegun();
}

void Session::HandOn(PolledLine& line, const SiteScheduler::Turn& turn) {
  const std::lock_guard<std::recursive_mutex> lock(handOff_);
  const std::size_t index = line.units[turn.unit];
  Unit& unit = units_[index];
  const PassDone pass{*this, line.scheduler, line.clock, output_, index, ++unit.passIndex, turn,
                      unit.observer->Reports()};
  for (PassListener* listener : listeners_) listener->OnPass(pass);
}

void Session::Pause(double seconds) { Idle(clock_, clock_.Now() + Seconds(seconds)); }

void Session::Idle(SiteClock& clock, SiteClock::TimePoint until) {
  // The listeners may spend the pause (the export's catch-up). With one line
  // nothing else waits for them; with several, they get the pause in shares,
  // and the hand-off goes to another line's thread between two. Listeners
  // that hand it back early have nothing to do for now (a broker away):
  // they are offered it again a share later, the lock free meanwhile.
  const bool shared = lines_.size() > 1;
  while (!listeners_.empty() && !StopRequested() && clock.Now() < until) {
    const SiteClock::TimePoint end = shared ? std::min(until, clock.Now() + kIdleShare) : until;
    {
      const std::lock_guard<std::recursive_mutex> lock(handOff_);
      for (PassListener* listener : listeners_) listener->OnIdle(end, StopSignalFlag());
    }
    if (clock.Now() < end - kIdleDone) clock.SleepUntil(std::min(until, clock.Now() + kIdleShare));
  }
  clock.SleepUntil(until);
}

bool Session::LinesProgressing() const {
  const auto now = std::chrono::steady_clock::now();
  return std::all_of(lines_.begin(), lines_.end(), [now](const PolledLine& line) {
    return line.progress.Late(now) == std::chrono::steady_clock::duration::zero();
  });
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
