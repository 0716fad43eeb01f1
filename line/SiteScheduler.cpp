#include "line/SiteScheduler.h"

#include <algorithm>
#include <limits>

#include "host/SPModbus.h"

namespace {

constexpr std::size_t kNoUnit = std::numeric_limits<std::size_t>::max();

}  // namespace

SiteScheduler::SiteScheduler(BackoffPolicy policy, SiteClock& clock)
    : policy_(policy), clock_(clock) {}

std::size_t SiteScheduler::Add(std::string name, SPModbus& device,
                               std::shared_ptr<HubController> controller) {
  units_.push_back(Unit{std::move(name), &device, std::move(controller), UnitHealth{}});
  return units_.size() - 1;
}

unsigned SiteScheduler::RunRound(const std::vector<std::size_t>& which,
                                 const TurnListener& onTurn) {
  std::vector<std::size_t> order = which;
  if (order.empty()) {
    for (std::size_t i = 0; i < units_.size(); ++i) order.push_back(i);
  }
  // A round of units that are all backed off waits for the first of them,
  // rather than running empty. Nothing is on the line meanwhile, so commands
  // posted during the wait go out at once.
  UnitHealth::TimePoint earliest = UnitHealth::TimePoint::max();
  for (std::size_t i : order) earliest = std::min(earliest, units_[i].health.NotBefore());
  if (earliest > clock_.Now()) clock_.SleepUntil(earliest);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    roundUnderWay_ = true;
  }

  unsigned passes = 0;
  try {
    for (std::size_t i : order) {
      DeliverCommands();
      if (!units_[i].health.Due(clock_.Now())) continue;
      const bool stopped = !RunPass(i, onTurn);
      ++passes;
      if (stopped) break;
    }
  } catch (...) {
    // A listener or a device that throws ends the round; the commands
    // waiting for it still go out.
    EndRound();
    DeliverCommands();
    throw;
  }
  EndRound();
  DeliverCommands();
  return passes;
}

void SiteScheduler::EndRound() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  roundUnderWay_ = false;
  passUnit_ = kNoUnit;
}

bool SiteScheduler::RunPass(std::size_t index, const TurnListener& onTurn) {
  Unit& unit = units_[index];
  const SiteClock::TimePoint start = clock_.Now();
  {
    // Marked under the line's lock: a command being delivered for this unit
    // ends before the pass starts, and none starts until the pass ends.
    std::lock_guard<std::mutex> line(lineMutex_);
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      passUnit_ = index;
    }
    unit.controller->BeginPass(*unit.device);
  }
  ExchangeOutcome outcome;
  for (;;) {
    bool more = false;
    {
      std::lock_guard<std::mutex> line(lineMutex_);
      more = unit.controller->NextRequest(*unit.device, outcome);
    }
    if (!more) break;
    DeliverCommands();
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    passUnit_ = kNoUnit;
  }
  // A stop cut the pass short: it says nothing of the unit, and the round
  // ends with it.
  if (outcome.stopped) return false;
  const UnitHealth::Change change =
      outcome.ok ? unit.health.PassCompleted()
                 : unit.health.PassFailed(outcome.silent, outcome.reason, clock_.Now(), policy_);
  if (onTurn) onTurn(Turn{index, outcome, change, clock_.Now() - start});
  return true;
}

std::future<ExchangeOutcome> SiteScheduler::Post(std::size_t unit, std::function<void()> call) {
  std::future<ExchangeOutcome> done;
  bool deliverNow = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    commands_.push_back(Command{unit, std::move(call), {}});
    done = commands_.back().done.get_future();
    // A round delivers between its requests; a thread already delivering
    // (this one, when a command's own call posts another) goes on until the
    // queue is empty.
    deliverNow = !roundUnderWay_ && deliveringThread_ != std::this_thread::get_id();
  }
  if (deliverNow) DeliverCommands();
  return done;
}

void SiteScheduler::DeliverCommands() {
  for (;;) {
    std::lock_guard<std::mutex> line(lineMutex_);
    Command command;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      const std::size_t busy = passUnit_;
      const auto next = std::find_if(commands_.begin(), commands_.end(),
                                     [busy](const Command& c) { return c.unit != busy; });
      if (next == commands_.end()) return;
      command = std::move(*next);
      commands_.erase(next);
      deliveringThread_ = std::this_thread::get_id();
    }
    Unit& unit = units_[command.unit];
    try {
      command.done.set_value(unit.controller->Exclusive(*unit.device, command.call));
    } catch (...) {
      command.done.set_exception(std::current_exception());  // the caller's to handle
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    deliveringThread_ = std::thread::id();
  }
}
