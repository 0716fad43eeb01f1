// The watch step: the site polled as by pass=0, and the full-screen view
// brought up to date after every pass and read between passes; or, right
// after a step that listens to the line, the view that step keeps up.
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "views/ViewSteps.h"
#include "views/WatchFeed.h"
#include "views/WatchLive.h"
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

class WatchStep : public Step {
 public:
  WatchStep(const StepWords& words, const Options& options)
      : Step(words.written, words.unit), interval_(options.interval),
        footer_(WatchFooter(options.pluginLog)) {}

  bool TakesScreen() const override { return true; }
  bool MakesRecords() const override { return true; }

  bool Run(Site& site) override {
    WatchView view = MakeWatchView(site, Unit(), footer_);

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

// A watch step right after a step that listens: that step kept the screen
// up while it ran, fed by what it heard, and nothing is left to do.
class ListenedWatchStep : public Step {
 public:
  using Step::Step;

  bool TakesScreen() const override { return true; }
  bool Listens() const override { return true; }
  bool Run(Site& /*site*/) override { return true; }
};

}  // namespace

void AddWatchStep(StepTable& table) {
  table.Add("watch",
            "  watch                  a full-screen view of the site, polled until q; right\n"
            "                         after monitor, the view of what it hears while it listens\n",
            [](const StepWords& words, const Options& options) -> std::unique_ptr<Step> {
              words.NeedNoValue();
              if (!options.steps.empty() &&
                  options.steps.back()->TakeLiveScreen(
                      std::make_shared<WatchLive>(words.unit, WatchFooter(options.pluginLog)))) {
                return std::make_unique<ListenedWatchStep>(words.written, words.unit);
              }
              return std::make_unique<WatchStep>(words, options);
            });
}
