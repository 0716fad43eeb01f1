// The watch step: the site polled as by pass=0, and the full-screen view
// brought up to date after every pass and read between passes.
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "views/ViewSteps.h"
#include "views/WatchScreen.h"
#include "views/WatchView.h"
#include "core/Options.h"
#include "core/PassListener.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"

namespace {

// How often the screen is drawn again while nothing happens: the ages of
// the last passes and the waits of backed-off units move on.
constexpr std::chrono::milliseconds kRedraw{500};

// Each pass, as the view shows its unit.
class ViewUpdate : public PassListener {
 public:
  explicit ViewUpdate(WatchView& view) : view_(view) {}

  void OnPass(const PassDone& pass) override {
    const SiteScheduler::Unit& polledUnit = pass.Polled();
    WatchView::Unit& seen = view_.Units()[pass.unit];
    seen.online = polledUnit.health.Online();
    seen.lastFailed = !pass.turn.outcome.ok;
    seen.reason = pass.turn.outcome.reason;
    seen.notBefore = polledUnit.health.NotBefore();
    seen.stats = polledUnit.controller->Stats();
    if (pass.turn.outcome.ok) {
      seen.hasCompleted = true;
      seen.lastCompleted = pass.clock.Now();
      seen.snapshot = pass.site.Snapshot(pass.unit);
    }
  }

 private:
  WatchView& view_;
};

class WatchStep : public Step {
 public:
  WatchStep(const StepWords& words, const Options& options)
      : Step(words.written, words.unit), interval_(options.interval),
        footer_(options.pluginLog.empty() ? "plug-in lines dropped (--plugin-log PATH keeps them)"
                                          : "plug-in lines to " + options.pluginLog) {}

  bool TakesScreen() const override { return true; }
  bool MakesRecords() const override { return true; }

  bool Run(Site& site) override {
    std::vector<WatchView::Unit> shown;
    for (std::size_t i = 0; i < site.UnitCount(); ++i) {
      WatchView::Unit view;
      view.name = site.Config(i).name;
      view.address = site.Config(i).address;
      view.snapshot = site.Snapshot(i);  // what a cache or earlier passes left
      shown.push_back(std::move(view));
    }
    WatchView view(std::move(shown), site.Backoff().enabled, footer_);
    if (!Unit().empty()) view.Select(site.UnitsOf(Unit()).front());

    ViewUpdate update(view);
    site.AddListener(update);
    site.SetScreenTaken(true);
    struct GiveBack {
      Site& site;
      PassListener& update;
      ~GiveBack() {
        site.SetScreenTaken(false);
        site.RemoveListener(update);
      }
    } giveBack{site, update};
    WatchScreen screen;
    SiteClock& clock = site.Clock();
    bool quit = false;
    auto draw = [&] { screen.Draw(view.Render(screen.Width(), screen.Height(), clock.Now())); };
    // Draws, then reads keys until `until`, drawing again after each and
    // every kRedraw; at least one look at the keys.
    auto readUntil = [&](SiteClock::TimePoint until) {
      draw();
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.Now());
        const auto key = screen.ReadKey(std::clamp(left, std::chrono::milliseconds(0), kRedraw));
        if (key && !view.Handle(*key)) {
          quit = true;
          return;
        }
        const bool waited = StopRequested() || clock.Now() >= until;
        if (key || !waited) draw();
        if (waited) return;
      }
    };

    const auto interval = std::chrono::duration_cast<SiteClock::TimePoint::duration>(
        std::chrono::duration<double>(interval_));
    while (!quit && !StopRequested()) {
      // A round, one unit at a time so that keys are read between passes;
      // a unit backed off keeps its wait.
      bool polled = false;
      for (std::size_t i = 0; i < site.UnitCount() && !quit && !StopRequested(); ++i) {
        if (!site.Health(i).Due(clock.Now())) continue;
        polled = true;
        site.RunRound({i});
        readUntil(clock.Now());
      }
      if (quit || StopRequested()) break;
      if (polled) {
        view.CountRound();
        readUntil(clock.Now() + interval);
        continue;
      }
      // Every unit backed off: wait for the first one due.
      SiteClock::TimePoint earliest = SiteClock::TimePoint::max();
      for (std::size_t i = 0; i < site.UnitCount(); ++i) {
        earliest = std::min(earliest, site.Health(i).NotBefore());
      }
      readUntil(earliest);
    }
    // Failed passes are what the screen shows, not a failed run.
    return true;
  }

 private:
  double interval_;
  std::string footer_;
};

}  // namespace

void AddWatchStep(StepTable& table) {
  table.Add("watch", "  watch                  a full-screen view of the site, polled until q\n",
            [](const StepWords& words, const Options& options) {
              words.NeedNoValue();
              return std::make_unique<WatchStep>(words, options);
            });
}
