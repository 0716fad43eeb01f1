#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/seams/ExportStatus.h"
#include "host/HubController.h"
#include "line/SiteClock.h"
#include "line/UnitHealth.h"
#include "core/PassListener.h"

// What one pass of a unit leaves for the metrics.
struct PassFacts {
  bool completed = false;
  double seconds = 0;  // the pass's duration
  UnitHealth health;   // as the pass left it
  LinkStats link;      // the unit's counters so far
  std::size_t standing = 0;  // alarms standing
  Json::Value snapshot;  // after a completed pass: the unit's snapshot object
  std::chrono::system_clock::time_point finished;  // when the pass ended
};

// The numbers of a run for Prometheus: each unit's passes, link counters,
// health, its snapshot's numbers in a family per quantity (PointFamilies)
// and its alarms one series each, the MQTT export's status when there is
// one, and how far the clock that stamps the records can be trusted. Passes are recorded on the polling thread; Render runs on the HTTP
// server's, so both take the book's lock. Backoffs are computed at
// rendering time from the site's clock.
class MetricsBook : public PassListener {
 public:
  using MqttSource = std::function<std::optional<MqttStatus>()>;
  // The marks of the clock's latest reading (StoredClockMark bits).
  using ClockSource = std::function<int()>;

  // `mqtt` may be empty, or return nothing, when no MQTT export runs;
  // `clockMarks` empty when nothing watches the clock.
  MetricsBook(std::string site, std::vector<std::string> units, SiteClock& clock,
              MqttSource mqtt, ClockSource clockMarks = {});

  // Each unit's line by name, in the units' order: a "line" label beside
  // "unit" on its series where not empty. None named before this.
  void NameLines(const std::vector<std::string>& lines);

  void Record(std::size_t unit, const PassFacts& facts);
  // The exposition text (format 0.0.4) of everything recorded so far.
  std::string Render() const;

  // PassListener: the pass's facts, from the unit's scheduler and device.
  void OnPass(const PassDone& pass) override;

  // Upper bounds of the pass duration's histogram, in seconds.
  static constexpr std::array<double, 12> kDurationBounds{0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                          1,    2.5,   5,    10,  30,   60};

 private:
  // A number of the snapshot in its family's unit.
  struct SnapshotNumber {
    std::size_t family;  // in PointFamilies()
    std::string label;
    std::string value;
  };
  struct UnitNumbers {
    std::string name;
    std::string line;  // its line's name; "" for none
    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    UnitHealth health;
    LinkStats link;
    std::size_t standing = 0;
    std::array<std::uint64_t, kDurationBounds.size()> buckets{};  // not cumulative
    double secondsSum = 0;
    std::optional<std::chrono::system_clock::time_point> lastCompleted;
    std::vector<SnapshotNumber> numbers;  // of the last completed pass
    std::vector<std::pair<std::string, bool>> alarms;  // label, standing
  };

  static std::vector<SnapshotNumber> NumbersOf(const Json::Value& snapshot);

  const std::string site_;
  SiteClock& clock_;
  const MqttSource mqtt_;
  const ClockSource clockMarks_;
  mutable std::mutex mutex_;  // guards units_
  std::vector<UnitNumbers> units_;
};
