/*
 * Keeps running totals and latest readings for each unit and writes them out as one metrics page
 * on request. OnPass gathers the facts of a finished pass, fetching the snapshot only if the pass
 * completed, and Record folds them into the unit's entry. Render reads the entries back grouped by
 * family instead of by unit, then adds the site-wide figures of MQTT and the clock. The recording
 * and the rendering side meet in units_, where a unit's position is the index that passes carry.
 */
#include "metrics/MetricsBook.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "metrics/ExpositionText.h"
#include "metrics/PointFamilies.h"
#include "line/SiteScheduler.h"
#include "core/Site.h"
#include "core/seams/NumberText.h"
#include "core/seams/StoredRecords.h"

namespace {

using Labels = ExpositionText::Labels;

// Render also passes system_clock's time since its epoch through here, so that duration must
// convert implicitly to the site clock's.
double SecondsOf(SiteClock::TimePoint::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

constexpr const char* kAlarms = "AlertArray";

// The snapshot's alarms, each standing or not, from its alarms' object.
std::vector<std::pair<std::string, bool>> AlarmsOf(const Json::Value& snapshot) {
  std::vector<std::pair<std::string, bool>> alarms;
  // The type is tested first because jsoncpp's lookup by name accepts only an object or null. A
  // missing member reads as null, which ends in an empty list below.
  const Json::Value& object = snapshot.isObject() ? snapshot[kAlarms] : Json::Value::nullSingleton();
  if (!object.isObject()) return alarms;
  for (const std::string& label : object.getMemberNames()) {
    // An entry that is no boolean gets no series, instead of being taken for a standing or a
    // cleared alarm.
    if (object[label].isBool()) alarms.emplace_back(label, object[label].asBool());
  }
  return alarms;
}

}  // namespace

MetricsBook::MetricsBook(std::string site, std::vector<std::string> units, SiteClock& clock,
                         MqttSource mqtt, ClockSource clockMarks)
    : site_(std::move(site)), clock_(clock), mqtt_(std::move(mqtt)), clockMarks_(std::move(clockMarks)) {
  for (std::string& name : units) {
    // The order given here fixes the indices: Record and NameLines find a unit by its position
    // alone.
    units_.emplace_back();
    units_.back().name = std::move(name);
  }
}

void MetricsBook::NameLines(const std::vector<std::string>& lines) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A shorter list leaves the remaining units without a line, and surplus names are ignored.
  for (std::size_t u = 0; u < units_.size() && u < lines.size(); ++u) units_[u].line = lines[u];
}

// The snapshot's numbers, each in its family's unit: texts (states, alarms
// in words) and the alarms' own object are left out.
std::vector<MetricsBook::SnapshotNumber> MetricsBook::NumbersOf(const Json::Value& snapshot) {
  std::vector<SnapshotNumber> numbers;
  if (!snapshot.isObject()) return numbers;
  const auto& families = PointFamilies();
  for (const std::string& label : snapshot.getMemberNames()) {
    const Json::Value& value = snapshot[label];
    if (!value.isNumeric() || value.isBool()) continue;
    const PointFamily* family = PointFamilyOf(label);
    // Null marks a label the table leaves out on purpose. A label with no known word is not null:
    // it gets the last family.
    if (family == nullptr) continue;
    // The subtraction gives the family's index, which holds only while PointFamilyOf returns
    // pointers into the very array that PointFamilies returns. A speed label whose value reads
    // 3000 is stored as family 10 with the text 50, since 3000 / 60 = 50.
    numbers.push_back({std::size_t(family - families.data()), label,
                       ScaledValue(ValueText(value), *family)});
  }
  return numbers;
}

// The snapshot is taken apart before the lock is taken, so a Render in progress is held up only
// for the short update. An index outside units_ throws std::out_of_range before anything has
// changed.
void MetricsBook::Record(std::size_t unit, const PassFacts& facts) {
  std::vector<SnapshotNumber> snapshotNumbers;
  std::vector<std::pair<std::string, bool>> alarms;
  if (facts.completed) {
    snapshotNumbers = NumbersOf(facts.snapshot);
    alarms = AlarmsOf(facts.snapshot);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  UnitNumbers& numbers = units_.at(unit);
  ++(facts.completed ? numbers.completed : numbers.failed);
  numbers.health = facts.health;
  // The link counters are totals so far, so they replace the old ones; adding them would count
  // earlier requests again.
  numbers.link = facts.link;
  numbers.standing = facts.standing;
  // lower_bound finds the first bound not below the duration, so a bound includes its own value,
  // as a bucket's "le" label demands. A pass of 0.05 s goes to index 2 and one of 0.07 s to index
  // 3 (0.1). One of 75 s fits no bucket and shows up only in the +Inf count that Render writes.
  const auto bound = std::lower_bound(kDurationBounds.begin(), kDurationBounds.end(), facts.seconds);
  if (bound != kDurationBounds.end()) ++numbers.buckets[std::size_t(bound - kDurationBounds.begin())];
  numbers.secondsSum += facts.seconds;
  // A failed pass leaves the earlier numbers, alarms and end time in place. Render still shows
  // those numbers as long as the unit's health says it is online, so a single missed pass need not
  // tear a gap in a graph.
  if (facts.completed) {
    numbers.lastCompleted = facts.finished;
    numbers.numbers = std::move(snapshotNumbers);
    numbers.alarms = std::move(alarms);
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
  // Taken from the system clock because it is published as seconds since 1970; backoffs are
  // measured on the site's clock instead.
  facts.finished = std::chrono::system_clock::now();
  if (facts.completed) {
    // After a runtime_error the snapshot stays null, and Record still counts the pass as
    // completed. It then replaces the unit's earlier points and alarms with empty lists, so old
    // values do not pass for new ones.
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
  // Read once, so that the backoffs of all units on a page refer to the same moment.
  const SiteClock::TimePoint now = clock_.Now();
  ExpositionText text;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Writes the heading once and then calls `sample` for each unit, which keeps a family's samples
  // together as the format requires. A callback may write several samples or none; the heading
  // stays either way.
  const auto each = [&](const std::string& name, const char* type, const std::string& help,
                        const auto& sample) {
    text.Family(name, type, help);
    for (const UnitNumbers& unit : units_) {
      Labels labels{{"site", site_}, {"unit", unit.name}};
      if (!unit.line.empty()) labels.emplace_back("line", unit.line);
      sample(unit, labels);
    }
  };
  // The pointer to member lets one lambda serve all the link counters. Their fields must be
  // std::uint64_t, which also selects the integer overload of Sample.
  const auto counter = [&](const std::string& name, const std::string& help,
                           std::uint64_t LinkStats::*field) {
    each(name, "counter", help, [&](const UnitNumbers& unit, const Labels& labels) {
      text.Sample(name, labels, unit.link.*field);
    });
  };

  each("tavik_up", "gauge",
       "1 while the unit answers, 0 once it is lost (silent) or before its first pass",
       [&](const UnitNumbers& unit, const Labels& labels) {
         // Without a pass there is no evidence that the unit answers, so it reports 0 whatever its
         // health says.
         const bool polled = unit.completed + unit.failed > 0;
         // The values are doubles on purpose: a plain int would be ambiguous between the double
         // and the integer overload of Sample.
         text.Sample("tavik_up", labels, polled && unit.health.Online() ? 1.0 : 0.0);
       });
  each("tavik_passes_total", "counter", "Passes of the unit, by outcome",
       [&](const UnitNumbers& unit, const Labels& labels) {
         // Both outcomes are written even at zero, so a unit's first failure shows as a step from
         // 0 to 1 and not as a new series.
         Labels completed = labels;
         completed.emplace_back("outcome", "completed");
         text.Sample("tavik_passes_total", completed, unit.completed);
         Labels failed = labels;
         failed.emplace_back("outcome", "failed");
         text.Sample("tavik_passes_total", failed, unit.failed);
       });
  each("tavik_pass_duration_seconds", "histogram", "Duration of the unit's passes, completed or failed",
       [&](const UnitNumbers& unit, const Labels& labels) {
         // The stored buckets are separate counts, while the format wants each to include the
         // smaller ones. Passes of 0.03, 0.07 and 75 s give 0, 0, 1 and then 2 from the 0.1 bucket
         // up to 60; +Inf gives 3.
         std::uint64_t below = 0;
         for (std::size_t i = 0; i < kDurationBounds.size(); ++i) {
           below += unit.buckets[i];
           Labels bucket = labels;
           bucket.emplace_back("le", SampleValue(kDurationBounds[i]));
           text.Sample("tavik_pass_duration_seconds_bucket", bucket, below);
         }
         // Record raises exactly one of the two counters per pass, so their sum covers passes
         // beyond the last bound too. The +Inf bucket and _count must be equal, hence the shared
         // value.
         const std::uint64_t count = unit.completed + unit.failed;
         Labels all = labels;
         all.emplace_back("le", "+Inf");
         text.Sample("tavik_pass_duration_seconds_bucket", all, count);
         text.Sample("tavik_pass_duration_seconds_sum", labels, unit.secondsSum);
         text.Sample("tavik_pass_duration_seconds_count", labels, count);
       });
  each("tavik_last_completed_pass_timestamp_seconds", "gauge",
       "When the unit's last completed pass ended, in seconds since 1970 (none before its first)",
       [&](const UnitNumbers& unit, const Labels& labels) {
         // A zero here would read as a pass in 1970 and make the unit's data look decades old.
         if (unit.lastCompleted) {
           text.Sample("tavik_last_completed_pass_timestamp_seconds", labels,
                       SecondsOf(unit.lastCompleted->time_since_epoch()));
         }
       });
  each("tavik_backoff_seconds", "gauge",
       "Seconds until a lost unit is tried again; 0 while the unit keeps its turn",
       [&](const UnitNumbers& unit, const Labels& labels) {
         // A retry time already past gives a negative wait, which becomes 0 below: 12 s ahead
         // reads 12, 3 s overdue reads 0.
         const double wait = unit.health.Online() ? 0 : SecondsOf(unit.health.NotBefore() - now);
         text.Sample("tavik_backoff_seconds", labels, std::max(0.0, wait));
       });
  counter("tavik_requests_total", "Requests that went on the line, retries and resends among them",
          &LinkStats::requests);
  counter("tavik_retries_total", "Requests sent again after no reply", &LinkStats::retries);
  counter("tavik_resent_total",
          "Requests sent again at once on a fresh TCP connection: no reply was missed",
          &LinkStats::resent);
  counter("tavik_replies_total", "Replies of the unit", &LinkStats::replies);
  counter("tavik_timeouts_total", "Requests that got no reply in time", &LinkStats::timeouts);
  counter("tavik_crc_errors_total", "Replies with a wrong CRC", &LinkStats::crcErrors);
  counter("tavik_exceptions_total", "Exception replies (Modbus exception codes)",
          &LinkStats::exceptions);
  counter("tavik_bad_replies_total", "Replies malformed, short, or answering another request",
          &LinkStats::badReplies);
  counter("tavik_noise_bytes_total", "Bytes on the line that formed no reply", &LinkStats::noise);
  counter("tavik_echoes_total", "Requests the line gave back, passed over", &LinkStats::echoes);
  // None while the unit is lost: its silent passes read no alarm, and a 0
  // would end an alert on the count as the unit goes silent.
  each("tavik_standing_alarms", "gauge", "Alarms standing after the unit's last completed pass",
       [&](const UnitNumbers& unit, const Labels& labels) {
         if (!unit.health.Online()) return;
         text.Sample("tavik_standing_alarms", labels, std::uint64_t(unit.standing));
       });
  // The last completed pass's numbers and alarms; none while the unit is
  // lost, so that a graph has a gap instead of old values.
  const auto& families = PointFamilies();
  // The stored numbers follow the snapshot's order, so they are searched again for each family to
  // keep its samples in one block.
  for (std::size_t family = 0; family < families.size(); ++family) {
    const std::string name = families[family].name;
    each(name, families[family].type, families[family].help,
         [&](const UnitNumbers& unit, const Labels& labels) {
           if (!unit.health.Online()) return;
           for (const SnapshotNumber& number : unit.numbers) {
             if (number.family != family) continue;
             Labels point = labels;
             point.emplace_back("label", number.label);
             // The value goes out as the text Record stored, which keeps the decimals ScaledValue
             // chose.
             text.Sample(name, point, std::string_view(number.value));
           }
         });
  }
  each("tavik_alarm", "gauge", "1 while the alarm stands, else 0, by the alarm's label",
       [&](const UnitNumbers& unit, const Labels& labels) {
         if (!unit.health.Online()) return;
         for (const auto& [alarm, standing] : unit.alarms) {
           Labels series = labels;
           series.emplace_back("alarm", alarm);
           text.Sample("tavik_alarm", series, standing ? 1.0 : 0.0);
         }
       });

  if (mqtt) {
    const Labels site{{"site", site_}};
    // `value` keeps its own type, so the flag takes the double overload of Sample and the counts
    // take the integer one.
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
  if (clockMarks_) {
    // Called with the book's lock held, so the source must not call back into this book: the mutex
    // is not recursive.
    const int marks = clockMarks_();
    const Labels site{{"site", site_}};
    text.Family("tavik_clock_trusted", "gauge",
                "1 while the clock that stamps the records can be trusted, 0 while its records are marked");
    text.Sample("tavik_clock_trusted", site, marks == 0 ? 1.0 : 0.0);
    text.Family("tavik_clock_mark", "gauge",
                "1 for each reason the clock's latest reading was marked (as the history's clock column)");
    // The marks are bits and several can be set at once, so each gets a series of its own, written
    // as 0 when clear. Together with the gauge above, a reading with one mark gives trusted 0 and
    // a single 1 here.
    for (const int mark : {kClockUnsynchronised, kClockStepped, kClockBeforeBuild}) {
      text.Sample("tavik_clock_mark", {{"site", site_}, {"mark", ClockMarksText(mark)}},
                  (marks & mark) != 0 ? 1.0 : 0.0);
    }
  }
  return text.Text();
}
