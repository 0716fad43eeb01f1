// monitor[=SECONDS]: listens to a serial line that another master polls,
// and sends nothing. What it hears is cut into frames at the line's
// silences and paired into exchanges, counted by unit and told as events;
// where the other master reads a unit of the site through its poll plan,
// the unit's device is handed the replies as a pass of its own, so that
// the record is made, sent and stored as when hubhost polls. A watch step
// given right after it hands it a live screen, kept up meanwhile from the
// same wait.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "LineFraming.h"
#include "SerialTiming.h"
#include "commission/CommissionSteps.h"
#include "commission/StepLine.h"
#include "commission/monitor/HeardReplies.h"
#include "commission/monitor/MonitorReport.h"
#include "commission/monitor/UnitPollPlan.h"
#include "core/Options.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"
#include "core/output/RunOutput.h"
#include "core/seams/LiveScreen.h"
#include "core/steps/StepValues.h"
#include "line/StopFlag.h"
#include "line/listen/BurstFrames.h"
#include "line/listen/ExchangePairing.h"
#include "line/listen/ListenLine.h"
#include "line/listen/SilenceSplitter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A unit of the site whose device is handed what the other master reads.
struct FedUnit {
  std::size_t index;
  int address;
  std::vector<ModbusRequest> plan;
};

// Listening while it lives, and after it when `after`.
class Listening {
 public:
  Listening(HeardReplies& heard, bool after) : heard_(heard), after_(after) {
    heard_.SetListening(true);
  }
  ~Listening() { heard_.SetListening(after_); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

 private:
  HeardReplies& heard_;
  bool after_;
};

// The live screen shown until closed or while it lives, if there is one.
class Shown {
 public:
  Shown(LiveScreen* screen, Site& site) : screen_(screen) {
    if (screen_ != nullptr) screen_->Open(site);
  }
  ~Shown() { Close(); }
  void Close() {
    if (screen_ != nullptr) screen_->Close();
    screen_ = nullptr;
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

 private:
  LiveScreen* screen_;
};

class MonitorStep : public Step {
 public:
  MonitorStep(const StepWords& words, const Options& line, std::shared_ptr<HeardReplies> heard,
              double seconds)
      : Step(words.written, words.unit), line_(line), heard_(std::move(heard)), seconds_(seconds) {}

  bool MakesRecords() const override { return true; }
  bool Listens() const override { return true; }
  bool TakeLiveScreen(std::shared_ptr<LiveScreen> screen) override {
    screen_ = std::move(screen);
    return true;
  }
  void ListensOn() { listensOn_ = true; }

  bool Run(Site& site) override {
    const LineSettings settings = SessionLineSettings(line_, site);
    std::vector<FedUnit> fed;
    for (std::size_t unit : site.UnitsOf(Unit())) {
      fed.push_back({unit, site.Config(unit).address, UnitPollPlan(site, unit)});
    }
    // Before the session's connection closes: a command that comes now is
    // refused, not sent on a connection opened again for it.
    const Listening listening(*heard_, listensOn_);
    site.CloseIdleLine();
    ListenLine listen(settings);
    const int bits = serial_timing::CharacterBits(settings.parity, settings.stopBits);
    const std::chrono::nanoseconds character = serial_timing::Character(settings.baud, bits);
    SilenceSplitter splitter(serial_timing::FrameSilence(settings.baud, bits));
    ExchangePairing pairing(settings.responseTimeout, character);
    const std::string name = settings.serialDevice + " " + std::to_string(settings.baud) + " " +
                             line_framing::Name({settings.parity, settings.stopBits});
    RunOutput& output = site.Output();
    if (!output.Quiet()) {
      output.Text("monitor: listening on " + name +
                  (seconds_ > 0 ? " for " + FixedSeconds() : std::string(" until stopped")) + "\n");
    }
    Shown shown(screen_.get(), site);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        seconds_ > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds_))
                     : Clock::time_point::max();
    std::vector<HeardExchange> done;
    const auto hear = [&](const std::optional<HeardBurst>& burst) {
      if (!burst) return;
      for (const HeardPiece& piece : BurstFrames(*burst, character)) pairing.Heard(piece, done);
    };
    std::string lost;
    for (;;) {
      Hand(site, fed, done);
      if (StopRequested()) break;
      if (screen_ && !screen_->Serve()) break;  // q
      Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      Clock::time_point wake = deadline;
      if (const auto ends = splitter.EndsAt()) wake = std::min(wake, *ends);
      if (const auto times = pairing.TimesOutAt()) wake = std::min(wake, *times);
      if (screen_) wake = std::min(wake, screen_->NextDraw());
      pollfd polled[3] = {{listen.Descriptor(), POLLIN, 0},
                          {StopSignalFlag().Descriptor(), POLLIN, 0},
                          {screen_ ? screen_->KeyDescriptor() : -1, POLLIN, 0}};
      // Capped, so that a wait until a far deadline goes round again.
      const auto left = std::min<Clock::duration>(wake - now, std::chrono::seconds(10));
      const auto secondsLeft = std::chrono::duration_cast<std::chrono::seconds>(left);
      const timespec wait{static_cast<time_t>(secondsLeft.count()),
                          static_cast<long>(std::chrono::nanoseconds(left - secondsLeft).count())};
      ppoll(polled, 3, &wait, nullptr);
      now = Clock::now();
      if (polled[0].revents != 0) {
        std::uint8_t bytes[512];
        const long n = listen.Read(bytes, sizeof bytes);
        if (n < 0) {
          lost = "monitor: the line failed: " + std::string(std::strerror(errno));
          break;
        }
        if (n > 0) hear(splitter.Add(bytes, static_cast<std::size_t>(n), now));
      }
      hear(splitter.Quiet(now));
      pairing.Quiet(now, done);
    }
    hear(splitter.Flush());
    Hand(site, fed, done);
    shown.Close();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!output.Quiet()) {
      if (!lost.empty()) output.Text(lost + "\n");
      output.Text(MonitorReportText(name, seconds, pairing));
    }
    output.Event("monitor", MonitorReportArgs(seconds, pairing));
    return lost.empty();
  }

 private:
  std::string FixedSeconds() const {
    std::ostringstream text;
    text << seconds_ << " s";
    return text.str();
  }

  // Tells the exchanges heard, and hands a unit's device a pass when the
  // other master has read it through.
  void Hand(Site& site, const std::vector<FedUnit>& fed, std::vector<HeardExchange>& done) {
    constexpr std::uint8_t kReadHoldingRegisters = 3;
    for (HeardExchange& exchange : done) {
      site.Output().Event("exchange", ExchangeArgs(exchange));
      const bool answered = exchange.outcome == HeardExchange::Outcome::Reply ||
                            exchange.outcome == HeardExchange::Outcome::Exception;
      if (!answered || exchange.function != kReadHoldingRegisters) continue;
      const auto unit = std::find_if(fed.begin(), fed.end(),
                                     [&](const FedUnit& u) { return u.address == exchange.unit; });
      if (unit == fed.end()) continue;
      heard_->Keep(exchange.unit, exchange.function, exchange.first, exchange.count,
                   std::move(exchange.reply));
      if (!heard_->ReadThrough(unit->address, unit->plan)) continue;
      heard_->Handed(unit->address);
      site.RunRound({unit->index});
    }
    done.clear();
  }

  const Options& line_;
  std::shared_ptr<HeardReplies> heard_;
  double seconds_;  // 0: until a stop
  std::shared_ptr<LiveScreen> screen_;  // a watch step's, given right after
  bool listensOn_ = false;  // no step after it polls: it listens on when it ends
};

}  // namespace

bool IsMonitorStep(const Step& step) { return dynamic_cast<const MonitorStep*>(&step) != nullptr; }

void MonitorListensOn(Step& step) { dynamic_cast<MonitorStep&>(step).ListensOn(); }

void AddMonitorStep(StepTable& table, const Options& line, std::shared_ptr<HeardReplies> heard,
                    bool& asked) {
  table.Add("monitor",
            "  monitor[=SECONDS]      listen to a serial line that another master polls, sending\n"
            "                         nothing: its exchanges counted and timed, and a unit's\n"
            "                         record made from the reads of its poll plan (default:\n"
            "                         until stopped); `monitor watch` shows the watch screen\n"
            "                         meanwhile, until q\n",
            [&line, heard, &asked](const StepWords& words, const Options& options) -> std::unique_ptr<Step> {
              RefuseSeveralLines(options.site, words.text);
              if (options.site.Line().serial.empty()) {
                throw std::invalid_argument("step \"" + words.text +
                                            "\" listens to a serial line: give --serial or a "
                                            "site file's serial line");
              }
              const double seconds = words.hasValue ? ParseSeconds(words.value, words.text) : 0;
              if (words.hasValue && seconds <= 0) {
                throw std::invalid_argument("step \"" + words.text + "\": SECONDS must be more than 0");
              }
              asked = true;
              return std::make_unique<MonitorStep>(words, line, heard, seconds);
            });
}
