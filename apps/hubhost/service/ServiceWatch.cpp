#include "service/ServiceWatch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "core/Site.h"
#include "core/StopSignals.h"

namespace {

// Without a watchdog the thread still looks at the units this often, for
// STATUS=.
constexpr std::chrono::seconds kStatusPeriod{1};
// The pings' period, half of WATCHDOG_USEC, kept to this range: a watchdog
// of a few microseconds would have the thread ping without pause, and one
// past a day overflows the clock's count of nanoseconds (a negative period,
// the same flood).
constexpr std::chrono::milliseconds kShortestPingPeriod{10};
constexpr std::chrono::hours kLongestPingPeriod{24};

// Waits until `until`, a stop signal or `ended`; false on either of those.
bool WaitUntil(std::chrono::steady_clock::time_point until, const StopFlag& ended) {
  for (;;) {
    if (StopRequested() || ended.IsSet()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd wake[2] = {{StopSignalFlag().Descriptor(), POLLIN, 0}, {ended.Descriptor(), POLLIN, 0}};
    poll(wake, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
  }
}

}  // namespace

ServiceWatch::ServiceWatch(const NotifySocket& socket, std::chrono::microseconds watchdog,
                           const SiteUnits& units, const SiteLine& lines)
    : socket_(socket), watchdog_(watchdog), lines_(lines) {
  for (std::size_t u = 0; u < units.UnitCount(); ++u) names_.push_back(units.Config(u).name);
  states_.assign(names_.size(), State::NotYet);
}

ServiceWatch::~ServiceWatch() { End(); }

void ServiceWatch::Begin() { thread_ = std::thread([this] { Run(); }); }

void ServiceWatch::End() {
  ended_.Set();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) socket_.Send("STOPPING=1");
  stopping_ = true;
}

void ServiceWatch::OnPass(const PassDone& pass) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = states_.at(pass.unit);
  if (pass.turn.change == UnitHealth::Change::Lost) {
    state = State::Lost;
  } else if (pass.turn.outcome.ok) {
    state = State::Up;
  }
}

void ServiceWatch::OnPollingBegun() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sentStatus_.empty()) return;  // READY=1 went with the first status
  sentStatus_ = StatusText();
  socket_.Send("READY=1\nSTATUS=" + sentStatus_);
}

std::string ServiceWatch::StatusText() const {
  const std::size_t lines = lines_.LineCount();
  const auto count = [this](State state) { return std::count(states_.begin(), states_.end(), state); };
  std::string text = std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") +
                     std::to_string(names_.size()) + (names_.size() == 1 ? " unit: " : " units: ") +
                     std::to_string(count(State::Up)) + " up, " + std::to_string(count(State::Lost)) +
                     " lost";
  std::string lost;
  for (std::size_t u = 0; u < names_.size(); ++u) {
    if (states_[u] == State::Lost) lost += (lost.empty() ? "" : ", ") + names_[u];
  }
  if (!lost.empty()) text += " (" + lost + ")";
  const auto notYet = count(State::NotYet);
  if (notYet > 0) text += ", " + std::to_string(notYet) + " not polled yet";
  return text;
}

void ServiceWatch::Run() {
  const std::chrono::microseconds ping =
      std::clamp<std::chrono::microseconds>(watchdog_ / 2, kShortestPingPeriod, kLongestPingPeriod);
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      watchdog_.count() > 0 ? ping : std::chrono::microseconds(kStatusPeriod));
  bool stuckTold = false;
  for (auto next = std::chrono::steady_clock::now();; next += period) {
    if (!WaitUntil(next, ended_)) break;
    const bool progressing = lines_.LinesProgressing();
    bool ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready = !sentStatus_.empty();
    }
    // Pings follow READY=1, which the first round sends from its line's
    // thread: a manager hears first that the service is up.
    if (watchdog_.count() > 0 && progressing && ready) socket_.Send("WATCHDOG=1");
    if (!progressing && !stuckTold) {
      // Straight to the descriptor: std::cerr flushes std::cout first, where
      // the held line may be the one waiting.
      static const char kStuck[] =
          "hubhost: a line's thread is held in a wait past its bound: the watchdog is no longer "
          "told that hubhost is alive\n";
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kStuck, sizeof kStuck - 1);
    }
    stuckTold = !progressing;
    std::lock_guard<std::mutex> lock(mutex_);
    if (sentStatus_.empty()) continue;  // not ready: the status goes with READY=1
    const std::string status = StatusText();
    if (status != sentStatus_ && socket_.Send("STATUS=" + status)) sentStatus_ = status;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) socket_.Send("STOPPING=1");
  stopping_ = true;
}
