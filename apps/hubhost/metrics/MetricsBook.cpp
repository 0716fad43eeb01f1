#include "metrics/MetricsBook.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "metrics/ExpositionText.h"
#include "line/SiteScheduler.h"
#include "core/Site.h"
#include "core/seams/NumberText.h"

namespace {

using Labels = ExpositionText::Labels;

double SecondsOf(SiteClock::TimePoint::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The snapshot's numbers: its analog and status points, by label. Texts
// (states, alarms in words) and the alarms' own object are left out.
std::vector<std::pair<std::string, std::string>> PointsOf(const Json::Value& snapshot) {
  std::vector<std::pair<std::string, std::string>> points;
  if (!snapshot.isObject()) return points;
  for (const std::string& label : snapshot.getMemberNames()) {
    const Json::Value& value = snapshot[label];
    const Json::ValueType type = value.type();
    if (type == Json::intValue || type == Json::uintValue || type == Json::realValue) {
      points.emplace_back(label, ValueText(value));
    }
  }
  return points;
}

}  // namespace

MetricsBook::MetricsBook(std::string site, std::vector<std::string> units, SiteClock& clock,
                         MqttSource mqtt)
    : site_(std::move(site)), clock_(clock), mqtt_(std::move(mqtt)) {
  for (std::string& name : units) {
    units_.emplace_back();
    units_.back().name = std::move(name);
  }
}

void MetricsBook::Record(std::size_t unit, const PassFacts& facts) {
  const SiteClock::TimePoint now = clock_.Now();
  std::vector<std::pair<std::string, std::string>> points;
  if (facts.completed) points = PointsOf(facts.snapshot);
  const std::lock_guard<std::mutex> lock(mutex_);
  UnitNumbers& numbers = units_.at(unit);
  ++(facts.completed ? numbers.completed : numbers.failed);
  numbers.health = facts.health;
  numbers.link = facts.link;
  numbers.standing = facts.standing;
  const auto bound = std::lower_bound(kDurationBounds.begin(), kDurationBounds.end(), facts.seconds);
  if (bound != kDurationBounds.end()) ++numbers.buckets[std::size_t(bound - kDurationBounds.begin())];
  numbers.secondsSum += facts.seconds;
  if (facts.completed) {
    numbers.lastCompleted = now;
    numbers.points = std::move(points);
  }
}

void MetricsBook::OnPass(const PassDone& pass) {
  const SiteScheduler::Unit& unit = pass.Polled();
  PassFacts facts;
  facts.completed = pass.turn.outcome.ok;
  facts.seconds = SecondsOf(pass.turn.took);
  facts.health = unit.health;
  facts.link = unit.controller->Stats();
  facts.standing = pass.reports.standing.size();
  if (facts.completed) {
    try {
      facts.snapshot = pass.site.Snapshot(pass.unit);
    } catch (const std::runtime_error&) {
      // No snapshot, no points: the unit's other numbers stand.
    }
  }
  Record(pass.unit, facts);
}

std::string MetricsBook::Render() const {
  // Asked before the lock: the MQTT side answers under a lock of its own.
  const std::optional<MqttStatus> mqtt = mqtt_ ? mqtt_() : std::nullopt;
  const SiteClock::TimePoint now = clock_.Now();
  ExpositionText text;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto each = [&](const std::string& name, const char* type, const std::string& help,
                        const auto& sample) {
    text.Family(name, type, help);
    for (const UnitNumbers& unit : units_) sample(unit, Labels{{"site", site_}, {"unit", unit.name}});
  };
  const auto counter = [&](const std::string& name, const std::string& help,
                           std::uint64_t LinkStats::*field) {
    each(name, "counter", help, [&](const UnitNumbers& unit, const Labels& labels) {
      text.Sample(name, labels, unit.link.*field);
    });
  };

  each("tavik_up", "gauge",
       "1 while the unit answers, 0 once it is lost (silent) or before its first pass",
       [&](const UnitNumbers& unit, const Labels& labels) {
         const bool polled = unit.completed + unit.failed > 0;
         text.Sample("tavik_up", labels, polled && unit.health.Online() ? 1.0 : 0.0);
       });
  each("tavik_passes_total", "counter", "Passes of the unit, by outcome",
       [&](const UnitNumbers& unit, const Labels& labels) {
         Labels completed = labels;
         completed.emplace_back("outcome", "completed");
         text.Sample("tavik_passes_total", completed, unit.completed);
         Labels failed = labels;
         failed.emplace_back("outcome", "failed");
         text.Sample("tavik_passes_total", failed, unit.failed);
       });
  each("tavik_pass_duration_seconds", "histogram", "Duration of the unit's passes, completed or failed",
       [&](const UnitNumbers& unit, const Labels& labels) {
         std::uint64_t below = 0;
         for (std::size_t i = 0; i < kDurationBounds.size(); ++i) {
           below += unit.buckets[i];
           Labels bucket = labels;
           bucket.emplace_back("le", SampleValue(kDurationBounds[i]));
           text.Sample("tavik_pass_duration_seconds_bucket", bucket, below);
         }
         const std::uint64_t count = unit.completed + unit.failed;
         Labels all = labels;
         all.emplace_back("le", "+Inf");
         text.Sample("tavik_pass_duration_seconds_bucket", all, count);
         text.Sample("tavik_pass_duration_seconds_sum", labels, unit.secondsSum);
         text.Sample("tavik_pass_duration_seconds_count", labels, count);
       });
  each("tavik_last_completed_pass_age_seconds", "gauge",
       "Seconds since the unit's last completed pass (none before its first)",
       [&](const UnitNumbers& unit, const Labels& labels) {
         if (unit.lastCompleted) {
           text.Sample("tavik_last_completed_pass_age_seconds", labels,
                       std::max(0.0, SecondsOf(now - *unit.lastCompleted)));
         }
       });
  each("tavik_backoff_seconds", "gauge",
       "Seconds until a lost unit is tried again; 0 while the unit keeps its turn",
       [&](const UnitNumbers& unit, const Labels& labels) {
         const double wait = unit.health.Online() ? 0 : SecondsOf(unit.health.NotBefore() - now);
         text.Sample("tavik_backoff_seconds", labels, std::max(0.0, wait));
       });
  counter("tavik_requests_total", "Requests that went on the line, retries among them",
          &LinkStats::requests);
  counter("tavik_retries_total", "Requests sent again after no reply", &LinkStats::retries);
  counter("tavik_replies_total", "Replies of the unit", &LinkStats::replies);
  counter("tavik_timeouts_total", "Requests that got no reply in time", &LinkStats::timeouts);
  counter("tavik_crc_errors_total", "Replies with a wrong CRC", &LinkStats::crcErrors);
  counter("tavik_exceptions_total", "Exception replies (Modbus exception codes)",
          &LinkStats::exceptions);
  counter("tavik_bad_replies_total", "Replies malformed, short, or answering another request",
          &LinkStats::badReplies);
  counter("tavik_noise_bytes_total", "Bytes on the line that formed no reply", &LinkStats::noise);
  counter("tavik_echoes_total", "Requests the line gave back, passed over", &LinkStats::echoes);
  each("tavik_standing_alarms", "gauge", "Alarms standing after the unit's last pass",
       [&](const UnitNumbers& unit, const Labels& labels) {
         text.Sample("tavik_standing_alarms", labels, std::uint64_t(unit.standing));
       });
  each("tavik_point", "gauge",
       "The unit's analog and status points from its last completed pass, by the snapshot's "
       "label; none while the unit is lost",
       [&](const UnitNumbers& unit, const Labels& labels) {
         if (!unit.health.Online()) return;
         for (const auto& [label, value] : unit.points) {
           Labels point = labels;
           point.emplace_back("label", label);
           text.Sample("tavik_point", point, std::string_view(value));
         }
       });

  if (mqtt) {
    const Labels site{{"site", site_}};
    const auto one = [&](const std::string& name, const char* type, const std::string& help,
                         auto value) {
      text.Family(name, type, help);
      text.Sample(name, site, value);
    };
    one("tavik_mqtt_connected", "gauge", "1 while the broker is connected", mqtt->connected ? 1.0 : 0.0);
    one("tavik_mqtt_connects_total", "counter", "Connections made to the broker", mqtt->connects);
    one("tavik_mqtt_queued_messages", "gauge", "Messages waiting for the broker",
        std::uint64_t(mqtt->queued));
    one("tavik_mqtt_published_messages_total", "counter", "Messages the broker took",
        mqtt->published);
    one("tavik_mqtt_dropped_messages_total", "counter", "Messages lost to a full queue",
        mqtt->dropped);
    one("tavik_mqtt_backlog_records", "gauge", "Stored records still to send on the history topics",
        std::uint64_t(mqtt->backlog));
  }
  return text.Text();
}
