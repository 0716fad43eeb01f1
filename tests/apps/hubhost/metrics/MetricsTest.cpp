// hubhost's Prometheus metrics as text: escaping of labels and help, the
// numbers kept of passes (counters, histogram, health), the snapshot's
// numbers in a family per quantity and its alarms a series each, the last
// pass's time stamp, backoffs from the site's clock, a lost unit beside
// answering ones, and the MQTT export's status when there is one.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/seams/StoredRecords.h"
#include "metrics/ExpositionText.h"
#include "metrics/MetricsBook.h"

namespace {

using namespace std::chrono_literals;

// A clock the test moves.
class TestClock : public SiteClock {
 public:
  TimePoint Now() override { return now; }
  void SleepUntil(TimePoint time) override { now = std::max(now, time); }
  TimePoint now = TimePoint() + 1000s;
};

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

// The samples of an exposition text: "name{labels}" to its value.
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

PassFacts Completed(const char* snapshot = R"({"回风温度": 24.5})") {
  PassFacts facts;
  facts.completed = true;
  facts.seconds = 0.2;
  facts.snapshot = Parse(snapshot);
  return facts;
}

// A silent pass: the unit is lost and backed off from `now` by `policy`.
PassFacts Silent(SiteClock::TimePoint now, const BackoffPolicy& policy) {
  PassFacts facts;
  facts.seconds = 0.6;
  facts.health.PassFailed(true, "no reply (timeout)", now, policy);
  return facts;
}

class MetricsBookTest : public testing::Test {
 protected:
  std::string Render() { return book.Render(); }
  std::string Sample(const std::string& key) {
    const auto samples = Samples(Render());
    const auto found = samples.find(key);
    return found == samples.end() ? "(none)" : found->second;
  }

  TestClock clock;
  MetricsBook book{"north", {"ac1", "ac2"}, clock, {}};
};

}  // namespace

TEST(ExpositionText, LabelValuesAndHelpAreEscapedAsTheFormatReadsThem) {
  const std::vector<std::pair<std::string, std::string>> labelCases = {
      {"回风温度", "回风温度"},  // UTF-8 as it is
      {R"(a\b)", R"(a\\b)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
  };
  for (const auto& [raw, escaped] : labelCases) EXPECT_EQ(EscapedLabelValue(raw), escaped) << raw;
  // HELP escapes no quote.
  EXPECT_EQ(EscapedHelp("a \"b\" \\ c\nd"), R"(a "b" \\ c\nd)");

  ExpositionText text;
  text.Family("tavik_temperature_celsius", "gauge", "line\none");
  text.Sample("tavik_temperature_celsius", {{"unit", "ac1"}, {"label", "x\"y"}}, 1.5);
  EXPECT_EQ(text.Text(),
            "# HELP tavik_temperature_celsius line\\none\n# TYPE tavik_temperature_celsius gauge\n"
            "tavik_temperature_celsius{unit=\"ac1\",label=\"x\\\"y\"} 1.5\n");
}

TEST(ExpositionText, SampleValuesReadBackExactly) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {1, "1"},
      {0.1, "0.1"},
      {24.5, "24.5"},
      {-3, "-3"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(SampleValue(value), text) << value;
}

TEST_F(MetricsBookTest, PassesCountByOutcomeAndTheirDurationsFillCumulativeBuckets) {
  book.Record(0, Completed());  // 0.2 s
  book.Record(0, Completed());
  PassFacts failed;  // answered with an exception: not silent, still up
  failed.seconds = 3;
  failed.health.PassFailed(false, "exception 2", clock.now, BackoffPolicy());
  failed.link.requests = 62;
  failed.link.replies = 61;
  failed.link.exceptions = 1;
  failed.link.retries = 4;
  failed.link.timeouts = 4;
  failed.link.crcErrors = 2;
  book.Record(0, failed);

  const auto s = Samples(Render());
  const std::string ac1 = R"(site="north",unit="ac1")";
  EXPECT_EQ(s.at("tavik_passes_total{" + ac1 + R"(,outcome="completed"})"), "2");
  EXPECT_EQ(s.at("tavik_passes_total{" + ac1 + R"(,outcome="failed"})"), "1");
  EXPECT_EQ(s.at("tavik_up{" + ac1 + "}"), "1");
  EXPECT_EQ(s.at("tavik_requests_total{" + ac1 + "}"), "62");
  EXPECT_EQ(s.at("tavik_replies_total{" + ac1 + "}"), "61");
  EXPECT_EQ(s.at("tavik_exceptions_total{" + ac1 + "}"), "1");
  EXPECT_EQ(s.at("tavik_retries_total{" + ac1 + "}"), "4");
  EXPECT_EQ(s.at("tavik_timeouts_total{" + ac1 + "}"), "4");
  EXPECT_EQ(s.at("tavik_crc_errors_total{" + ac1 + "}"), "2");
  const std::vector<std::pair<std::string, std::string>> buckets = {
      {"0.1", "0"}, {"0.25", "2"}, {"2.5", "2"}, {"5", "3"}, {"60", "3"}, {"+Inf", "3"}};
  for (const auto& [le, count] : buckets) {
    EXPECT_EQ(s.at("tavik_pass_duration_seconds_bucket{" + ac1 + ",le=\"" + le + "\"}"), count) << le;
  }
  EXPECT_EQ(s.at("tavik_pass_duration_seconds_count{" + ac1 + "}"), "3");
  EXPECT_DOUBLE_EQ(std::stod(s.at("tavik_pass_duration_seconds_sum{" + ac1 + "}")), 3.4);
}

// Requests sent again at once on a fresh TCP connection are among the
// requests on the line but missed no reply: without their own count, a
// share lost worked out from requests and replies counts them as lost.
TEST_F(MetricsBookTest, ResendsOnAFreshConnectionAreCountedApart) {
  PassFacts facts = Completed();
  facts.link.requests = 113;
  facts.link.resent = 20;
  facts.link.replies = 93;
  book.Record(0, facts);

  const std::string ac1 = R"(site="north",unit="ac1")";
  EXPECT_EQ(Sample("tavik_requests_total{" + ac1 + "}"), "113");
  EXPECT_EQ(Sample("tavik_resent_total{" + ac1 + "}"), "20");
}

// The time of the pass, not an age counted when the metrics are read: a
// scrape that comes late does not make the unit look older.
TEST_F(MetricsBookTest, TheLastCompletedPassIsATimestamp) {
  const std::string key = R"(tavik_last_completed_pass_timestamp_seconds{site="north",unit="ac1"})";
  EXPECT_EQ(Sample(key), "(none)");
  PassFacts completed = Completed();
  completed.finished = std::chrono::system_clock::time_point(1718000000500ms);
  book.Record(0, completed);
  clock.now += 7500ms;
  EXPECT_EQ(Sample(key), "1718000000.5");
  PassFacts failed = Silent(clock.now, BackoffPolicy());  // does not count as completed
  failed.finished = completed.finished + 10s;
  book.Record(0, failed);
  EXPECT_EQ(Sample(key), "1718000000.5");
}

// How far the clock can be trusted: a gauge, and one series for each mark,
// read at each rendering; none without a clock watched.
TEST_F(MetricsBookTest, TheClockIsTrustedOrMarkedWithItsReasons) {
  EXPECT_EQ(Sample(R"(tavik_clock_trusted{site="north"})"), "(none)");
  int marks = 0;
  MetricsBook watched{"north", {"ac1"}, clock, {}, [&marks] { return marks; }};
  struct Case {
    int marks;
    const char* trusted;
    const char* unsynchronised;
    const char* stepped;
    const char* beforeBuild;
  };
  for (const Case& c : std::vector<Case>{{0, "1", "0", "0", "0"},
                                         {kClockUnsynchronised, "0", "1", "0", "0"},
                                         {kClockStepped, "0", "0", "1", "0"},
                                         {kClockUnsynchronised | kClockBeforeBuild, "0", "1", "0", "1"}}) {
    marks = c.marks;
    const auto samples = Samples(watched.Render());
    const auto value = [&](const std::string& key) {
      const auto found = samples.find(key);
      return found == samples.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(value(R"(tavik_clock_trusted{site="north"})"), c.trusted) << c.marks;
    EXPECT_EQ(value(R"(tavik_clock_mark{site="north",mark="unsynchronised"})"), c.unsynchronised) << c.marks;
    EXPECT_EQ(value(R"(tavik_clock_mark{site="north",mark="stepped"})"), c.stepped) << c.marks;
    EXPECT_EQ(value(R"(tavik_clock_mark{site="north",mark="before-build"})"), c.beforeBuild) << c.marks;
  }
}

TEST_F(MetricsBookTest, ALostUnitIsDownWithItsBackoffAndWithoutPointsBesideAnAnsweringOne) {
  book.Record(0, Completed(R"({"回风温度": 24.5})"));
  book.Record(1, Completed(R"({"回风温度": 22.0})"));
  BackoffPolicy policy;
  policy.initial = 4s;
  book.Record(1, Silent(clock.now, policy));
  clock.now += 1s;

  const auto s = Samples(Render());
  EXPECT_EQ(s.at(R"(tavik_up{site="north",unit="ac1"})"), "1");
  EXPECT_EQ(s.at(R"(tavik_up{site="north",unit="ac2"})"), "0");
  EXPECT_EQ(s.at(R"(tavik_backoff_seconds{site="north",unit="ac1"})"), "0");
  EXPECT_EQ(s.at(R"(tavik_backoff_seconds{site="north",unit="ac2"})"), "3");
  EXPECT_EQ(s.at(R"(tavik_temperature_celsius{site="north",unit="ac1",label="回风温度"})"), "24.5");
  EXPECT_EQ(s.count(R"(tavik_temperature_celsius{site="north",unit="ac2",label="回风温度"})"), 0u)
      << "a lost unit's last values would read as current";
  EXPECT_EQ(s.at(R"(tavik_passes_total{site="north",unit="ac2",outcome="failed"})"), "1");

  clock.now += 10s;  // past its backoff, not yet tried again
  EXPECT_EQ(Sample(R"(tavik_backoff_seconds{site="north",unit="ac2"})"), "0");
  book.Record(1, Completed(R"({"回风温度": 23.0})"));  // back
  EXPECT_EQ(Sample(R"(tavik_up{site="north",unit="ac2"})"), "1");
  EXPECT_EQ(Sample(R"(tavik_temperature_celsius{site="north",unit="ac2",label="回风温度"})"), "23.0");
}

TEST_F(MetricsBookTest, AUnitNotPolledYetIsDown) {
  book.Record(0, Completed());
  EXPECT_EQ(Sample(R"(tavik_up{site="north",unit="ac2"})"), "0");
  EXPECT_EQ(Sample(R"(tavik_passes_total{site="north",unit="ac2",outcome="completed"})"), "0");
}

// On a site of named lines each unit's series carry its line, its points'
// as well; a unit without one keeps the labels it had.
TEST_F(MetricsBookTest, NamedLinesLabelTheirUnitsSeries) {
  book.NameLines({"rs485-a", ""});
  book.Record(0, Completed());
  book.Record(1, Completed());
  EXPECT_EQ(Sample(R"(tavik_up{site="north",unit="ac1",line="rs485-a"})"), "1");
  EXPECT_EQ(Sample(R"(tavik_passes_total{site="north",unit="ac1",line="rs485-a",outcome="completed"})"),
            "1");
  EXPECT_NE(Render().find(R"(unit="ac1",line="rs485-a",label="回风温度")"), std::string::npos);
  EXPECT_EQ(Sample(R"(tavik_up{site="north",unit="ac2"})"), "1");
}

// Each number in the family of its quantity, in the family's unit; the
// snapshot's texts, its alarms' object and the unit's clock fields in none.
TEST_F(MetricsBookTest, EachNumberGoesToTheFamilyOfItsQuantityInItsUnit) {
  book.Record(0, Completed(R"({"AlertArray": {"火灾告警": false}, "火灾告警": "正常",
      "吸气温度": 15.199999809265137, "吸气过热度": 5.1, "设定温度": 25.0, "回风高温报警限值": 35.0,
      "回风湿度": 45.0, "设定湿度": 50.5, "回风高湿报警限值": 80.0, "排气压力": 8.57,
      "压缩机电流": 8.5, "室内机电源电压": 230.0, "压缩机实际转速": 3600.0, "制冷输出%": 60,
      "温度需求": -15, "除湿温度补偿": 1, "制冷模式": 0, "总耗电量": 123456, "电子膨胀阀开度": 240.0,
      "实时时钟-年": 2024.0, "a\"b\\c\nd": -1, "系统开关状态": "开机"})"));
  std::map<std::string, std::string> numbers;
  for (const auto& [key, value] : Samples(Render())) {
    if (key.find(",label=") != std::string::npos) numbers[key] = value;
  }
  const std::string ac1 = R"({site="north",unit="ac1",label=")";
  const std::map<std::string, std::string> expected = {
      {"tavik_temperature_celsius" + ac1 + R"(吸气温度"})", "15.2"},
      {"tavik_temperature_difference_celsius" + ac1 + R"(吸气过热度"})", "5.1"},
      {"tavik_temperature_setting_celsius" + ac1 + R"(设定温度"})", "25.0"},
      {"tavik_temperature_alarm_limit_celsius" + ac1 + R"(回风高温报警限值"})", "35.0"},
      {"tavik_relative_humidity_ratio" + ac1 + R"(回风湿度"})", "0.45"},
      {"tavik_relative_humidity_setting_ratio" + ac1 + R"(设定湿度"})", "0.505"},
      {"tavik_relative_humidity_alarm_limit_ratio" + ac1 + R"(回风高湿报警限值"})", "0.8"},
      {"tavik_pressure_pascals" + ac1 + R"(排气压力"})", "857000"},
      {"tavik_current_amperes" + ac1 + R"(压缩机电流"})", "8.5"},
      {"tavik_voltage_volts" + ac1 + R"(室内机电源电压"})", "230.0"},
      {"tavik_rotation_speed_hertz" + ac1 + R"(压缩机实际转速"})", "60"},
      {"tavik_output_ratio" + ac1 + R"(制冷输出%"})", "0.6"},
      {"tavik_demand" + ac1 + R"(温度需求"})", "-15"},
      {"tavik_mode_active" + ac1 + R"(除湿温度补偿"})", "1"},
      {"tavik_mode_active" + ac1 + R"(制冷模式"})", "0"},
      {"tavik_energy_joules_total" + ac1 + R"(总耗电量"})", "444441600000"},
      {"tavik_valve_opening" + ac1 + R"(电子膨胀阀开度"})", "240.0"},
      {"tavik_unclassified_value" + ac1 + R"(a\"b\\c\nd"})", "-1"},
  };
  EXPECT_EQ(numbers, expected);
  EXPECT_NE(Render().find("# TYPE tavik_energy_joules_total counter\n"), std::string::npos);
}

// Every alarm of the snapshot its own series, standing or not; none while
// the unit is lost.
TEST_F(MetricsBookTest, EachAlarmIsASeriesOfItsOwn) {
  book.Record(0, Completed(R"({"AlertArray": {"火灾告警": true, "地板溢水告警": false},
      "火灾告警": "告警", "地板溢水告警": "正常"})"));
  const auto s = Samples(Render());
  EXPECT_EQ(s.at(R"(tavik_alarm{site="north",unit="ac1",alarm="火灾告警"})"), "1");
  EXPECT_EQ(s.at(R"(tavik_alarm{site="north",unit="ac1",alarm="地板溢水告警"})"), "0");
  book.Record(0, Silent(clock.now, BackoffPolicy()));
  EXPECT_EQ(Render().find("tavik_alarm{"), std::string::npos);
}

// A unit lost while an alarm stands is not told as one whose alarms ended:
// its silent passes report no alarm because they read none, and a 0 would
// end an alert on tavik_standing_alarms as the unit goes silent.
TEST_F(MetricsBookTest, ALostUnitsAlarmsAreNotToldAsNone) {
  PassFacts alarmed = Completed(R"({"AlertArray": {"火灾告警": true}, "火灾告警": "告警"})");
  alarmed.standing = 1;
  book.Record(0, alarmed);
  const std::string standing = R"(tavik_standing_alarms{site="north",unit="ac1"})";
  EXPECT_EQ(Sample(standing), "1");
  book.Record(0, Silent(clock.now, BackoffPolicy()));
  EXPECT_EQ(Sample(R"(tavik_up{site="north",unit="ac1"})"), "0");
  EXPECT_NE(Sample(standing), "0");
}

TEST_F(MetricsBookTest, EachFamilyIsOneGroupOpenedByItsHelpAndType) {
  book.Record(0, Completed());
  book.Record(1, Completed());
  std::istringstream lines(Render());
  std::string line;
  std::string family;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(seen.insert(family).second) << family << " twice";
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(line.rfind("# TYPE " + family + " ", 0), 0u) << line;
      continue;
    }
    const std::string name = line.substr(0, line.find_first_of("{ "));
    const bool ofFamily = name == family || name == family + "_bucket" || name == family + "_sum" ||
                          name == family + "_count";
    EXPECT_TRUE(ofFamily) << line << " under " << family;
  }
  EXPECT_EQ(seen.count("tavik_mqtt_connected"), 0u) << "no MQTT export, no MQTT metrics";
}

TEST(MetricsBook, TheMqttStatusIsShownWhenTheExportRuns) {
  TestClock clock;
  std::optional<MqttStatus> status;
  MetricsBook book("north", {"ac1"}, clock, [&] { return status; });
  EXPECT_EQ(book.Render().find("tavik_mqtt"), std::string::npos);
  status = MqttStatus{true, 3, 12, 400, 5, 7};
  const auto s = Samples(book.Render());
  EXPECT_EQ(s.at(R"(tavik_mqtt_connected{site="north"})"), "1");
  EXPECT_EQ(s.at(R"(tavik_mqtt_connects_total{site="north"})"), "3");
  EXPECT_EQ(s.at(R"(tavik_mqtt_queued_messages{site="north"})"), "12");
  EXPECT_EQ(s.at(R"(tavik_mqtt_published_messages_total{site="north"})"), "400");
  EXPECT_EQ(s.at(R"(tavik_mqtt_dropped_messages_total{site="north"})"), "5");
  EXPECT_EQ(s.at(R"(tavik_mqtt_backlog_records{site="north"})"), "7");
}

// Passes are recorded on the polling thread while the server renders on its
// own (run under ThreadSanitizer too).
TEST_F(MetricsBookTest, RenderingWhilePassesAreRecordedSeesWholePasses) {
  constexpr int kPasses = 2000;
  std::thread polling([&] {
    for (int i = 0; i < kPasses; ++i) book.Record(std::size_t(i % 2), Completed());
  });
  for (int i = 0; i < 200; ++i) {
    const auto s = Samples(Render());
    EXPECT_EQ(s.at(R"(tavik_passes_total{site="north",unit="ac1",outcome="completed"})"),
              s.at(R"(tavik_pass_duration_seconds_count{site="north",unit="ac1"})"));
  }
  polling.join();
  EXPECT_EQ(Sample(R"(tavik_passes_total{site="north",unit="ac2",outcome="completed"})"),
            std::to_string(kPasses / 2));
}
