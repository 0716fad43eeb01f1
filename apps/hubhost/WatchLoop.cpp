// The watch step: the site polled as by pass=0, and the full-screen view
// brought up to date after every pass and read between passes.
#include <algorithm>
#include <chrono>

#include "Session.h"
#include "WatchScreen.h"
#include "WatchView.h"

namespace {

// How often the screen is drawn again while nothing happens: the ages of
// the last passes and the waits of backed-off units move on.
constexpr std::chrono::milliseconds kRedraw{500};

}  // namespace

void Session::RunWatch(const Step& step) {
  std::vector<WatchView::Unit> shown;
  for (Unit& unit : units_) {
    WatchView::Unit view;
    view.name = unit.config->name;
    view.address = unit.config->address;
    view.snapshot = ParsedSnapshot(unit);  // what a cache or earlier passes left
    shown.push_back(std::move(view));
  }
  const std::string footer = options_.pluginLog.empty()
                                 ? "plug-in lines dropped (--plugin-log PATH keeps them)"
                                 : "plug-in lines to " + options_.pluginLog;
  WatchView view(std::move(shown), scheduler_.Policy().enabled, footer);
  if (!step.unit.empty()) view.Select(UnitsOf(step).front());

  screenTaken_ = true;
  struct GiveBack {
    bool& taken;
    ~GiveBack() { taken = false; }
  } giveBack{screenTaken_};
  WatchScreen screen;
  bool quit = false;
  auto draw = [&] { screen.Draw(view.Render(screen.Width(), screen.Height(), clock_->Now())); };
  // Draws, then reads keys until `until`, drawing again after each and
  // every kRedraw; at least one look at the keys.
  auto readUntil = [&](SiteClock::TimePoint until) {
    draw();
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_->Now());
      const auto key = screen.ReadKey(std::clamp(left, std::chrono::milliseconds(0), kRedraw));
      if (key && !view.Handle(*key)) {
        quit = true;
        return;
      }
      const bool waited = StopRequested() || clock_->Now() >= until;
      if (key || !waited) draw();
      if (waited) return;
    }
  };

  const auto interval = std::chrono::duration_cast<SiteClock::TimePoint::duration>(
      std::chrono::duration<double>(options_.interval));
  while (!quit && !StopRequested()) {
    // A round, one unit at a time so that keys are read between passes;
    // a unit backed off keeps its wait.
    bool polled = false;
    for (std::size_t i = 0; i < units_.size() && !quit && !StopRequested(); ++i) {
      if (!scheduler_.Units()[i].health.Due(clock_->Now())) continue;
      polled = true;
      units_[i].observer->StartPass();
      scheduler_.RunRound({i}, [&](const SiteScheduler::Turn& turn) {
        ReportTurn(turn);
        const SiteScheduler::Unit& polledUnit = scheduler_.Units()[turn.unit];
        WatchView::Unit& seen = view.Units()[turn.unit];
        seen.online = polledUnit.health.Online();
        seen.lastFailed = !turn.outcome.ok;
        seen.reason = turn.outcome.reason;
        seen.notBefore = polledUnit.health.NotBefore();
        seen.stats = polledUnit.controller->Stats();
        if (turn.outcome.ok) {
          seen.hasCompleted = true;
          seen.lastCompleted = clock_->Now();
          seen.snapshot = ParsedSnapshot(units_[turn.unit]);
        }
      });
      readUntil(clock_->Now());
    }
    if (quit || StopRequested()) break;
    if (polled) {
      view.CountRound();
      readUntil(clock_->Now() + interval);
      continue;
    }
    // Every unit backed off: wait for the first one due.
    SiteClock::TimePoint earliest = SiteClock::TimePoint::max();
    for (const SiteScheduler::Unit& unit : scheduler_.Units()) {
      earliest = std::min(earliest, unit.health.NotBefore());
    }
    readUntil(earliest);
  }
}
