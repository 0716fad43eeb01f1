#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/HubController.h"
#include "line/SiteClock.h"
#include "line/UnitHealth.h"

class SPModbus;

// The units of a site on one line, and the one scheduler that owns the line.
// One request is on the line at a time. The units' passes run in turn, in
// rounds; a unit that stopped answering is backed off (see BackoffPolicy) and
// skipped until its time, so that it costs the others one timeout now and
// then instead of one every round. A control command for a unit is delivered
// between two requests on the line, without waiting for the other units'
// passes; a command for the unit whose pass is under way waits for the end
// of that pass, since the command takes over the unit's transaction.
class SiteScheduler {
 public:
  struct Unit {
    std::string name;
    SPModbus* device;
    std::shared_ptr<HubController> controller;  // the unit's side of the line
    UnitHealth health;
  };
  // One pass of one unit, as it ended.
  struct Turn {
    std::size_t unit;
    ExchangeOutcome outcome;
    UnitHealth::Change change;
    SiteClock::TimePoint::duration took;  // from the pass's start to its end
  };
  using TurnListener = std::function<void(const Turn&)>;

  SiteScheduler(BackoffPolicy policy, SiteClock& clock);

  // Adds a unit; returns its index. Before the first round only.
  std::size_t Add(std::string name, SPModbus& device, std::shared_ptr<HubController> controller);
  const std::vector<Unit>& Units() const { return units_; }
  const BackoffPolicy& Policy() const { return policy_; }

  // One round over the units `which` (indices, in that order; every unit
  // when empty): each unit that is not backed off runs one pass, and
  // `onTurn` hears how it ended. When none of them is due, the round first
  // waits for the earliest. Returns the number of passes run. A pass that a
  // stop cut short (ExchangeOutcome::stopped) ends the round. One thread
  // runs the rounds; others may post commands.
  unsigned RunRound(const std::vector<std::size_t>& which, const TurnListener& onTurn);

  // Runs `call` on the unit's device (a control command) and delivers the
  // requests it issues: at once when no round is under way, else by the
  // round between two requests. Any thread, including a callback of the
  // round itself (the future is then ready after the next request).
  std::future<ExchangeOutcome> Post(std::size_t unit, std::function<void()> call);

 private:
  struct Command {
    std::size_t unit;
    std::function<void()> call;
    std::promise<ExchangeOutcome> done;
  };

  // False when a stop cut the pass short: then it is not reported, the
  // unit's health stays as it was, and the round ends.
  bool RunPass(std::size_t index, const TurnListener& onTurn);
  void EndRound();
  // Delivers the queued commands, except those for the unit whose pass is
  // under way, which stay queued.
  void DeliverCommands();

  BackoffPolicy policy_;
  SiteClock& clock_;
  std::vector<Unit> units_;
  // Held while a request or a command is on the line; taken before
  // queueMutex_ where both are held.
  std::mutex lineMutex_;
  std::mutex queueMutex_;  // guards the four below
  std::deque<Command> commands_;
  bool roundUnderWay_ = false;
  std::size_t passUnit_ = std::numeric_limits<std::size_t>::max();  // whose pass is under way
  std::thread::id deliveringThread_;  // the thread delivering a command, if any
};
