// pass[=N] and sleep=SECONDS: the steps that poll and wait.
#include <memory>
#include <stdexcept>

#include "core/Options.h"
#include "core/steps/RunSteps.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/steps/StepValues.h"
#include "core/StopSignals.h"

namespace {

// Polls the units its prefix selects. The number of rounds and the interval are fixed when the
// step is parsed, and the result of Poll is the result of the step.
class PassStep : public Step {
 public:
  PassStep(const StepWords& words, unsigned long count, double interval)
      : Step(words.written, words.unit), count_(count), interval_(interval) {}

  bool MakesRecords() const override { return true; }

  bool Run(Site& site) override {
    // Each line at its own pace: N rounds of its own.
    return site.Poll(site.UnitsOf(Unit()), count_, interval_);
  }

 private:
  unsigned long count_;  // 0: until interrupted
  double interval_;
};

// Hands the base an empty unit, since the pause belongs to the site and not to one unit.
class SleepStep : public Step {
 public:
  SleepStep(const StepWords& words, double seconds) : Step(words.written, ""), seconds_(seconds) {}

  bool Run(Site& site) override {
    site.Pause(seconds_);
    return true;
  }

 private:
  double seconds_;
};

}  // namespace

void AddPassStep(StepTable& table) {
  table.Add("pass", "  pass[=N]               N rounds of passes (default 1; 0 until interrupted)\n",
            [](const StepWords& words, const Options& options) {
              // Without a value this is one round, whereas "pass=0" goes on until interrupted. An
              // empty value is no default: ParseCount refuses empty text.
              const unsigned long count = words.hasValue ? ParseCount(words.value, words.text) : 1;
              return std::make_unique<PassStep>(words, count, options.interval);
            });
}

void AddSleepStep(StepTable& table) {
  table.Add("sleep", "  sleep=SECONDS          pause\n", [](const StepWords& words, const Options&) {
    words.NeedValue(words.hasValue);
    const double seconds = ParseSeconds(words.value, words.text);
    // A unit prefix would suggest that only that unit waits, so it is refused. The duration is
    // parsed first, so a bad one is reported before the prefix.
    if (!words.unit.empty()) {
      throw std::invalid_argument("step \"" + words.written + "\": sleep is for the whole site");
    }
    return std::make_unique<SleepStep>(words, seconds);
  });
}
