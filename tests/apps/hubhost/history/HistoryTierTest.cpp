// The history's long-term tier: its figures against the raw records they
// come from, its buckets' boundaries, a tier built from records stored
// before it, its pruning by its own days, its CSV, and long charts drawn
// from it with the marks of an untrusted clock. Records carry their
// values in their first bytes, and the tier's decoder reads them there, so
// the test knows every value.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/read/TierTrend.h"
#include "history/read/TrendChart.h"
#include "support/TempWorkDir.h"

namespace {

constexpr std::int64_t kMinuteMs = 60 * 1000;
constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// A whole hour of the epoch, some time in 2026.
constexpr std::int64_t kStart = 493000 * kHourMs;

// A record whose temperature (in tenths, word 0) and alarm (byte 2) the
// test chooses; the rest of the 16 bytes are zero.
HistoryRecord Record(const std::string& unit, std::int64_t timeMs, int tenths, bool alarm, int clock = 0) {
  HistoryRecord record;
  record.unit = unit;
  record.dataId = 7;
  record.timeMs = timeMs;
  record.clock = clock;
  record.bytes.assign(16, '\0');
  record.bytes[0] = static_cast<char>(tenths & 0xFF);
  record.bytes[1] = static_cast<char>((tenths >> 8) & 0xFF);
  record.bytes[2] = alarm ? 1 : 0;
  return record;
}

// What the plug-in would decode: the temperature, a constant set point,
// the alarm.
bool SampleOf(const HistoryRecord& record, TierSample& sample) {
  if (record.bytes.size() != 16) return false;
  const int tenths = static_cast<unsigned char>(record.bytes[0]) | static_cast<unsigned char>(record.bytes[1]) << 8;
  sample = {{"回风温度", tenths / 10.0, false}, {"设定温度", 22, false},
            {"AlertArray.火灾告警", record.bytes[2] != 0 ? 1.0 : 0.0, true}};
  return true;
}

HistoryTierSettings Tier(std::chrono::milliseconds minutes = {}, std::chrono::milliseconds hours = {}) {
  return {true, SampleOf, minutes, hours};
}

std::size_t PointIndex(const TierRange& tier, const std::string& name) {
  for (std::size_t i = 0; i < tier.points.size(); ++i) {
    if (tier.points[i].name == name) return i;
  }
  ADD_FAILURE() << "no point " << name;
  return 0;
}

// The figures each bucket of `span` should hold, from the raw records read
// back from the store.
struct Expected {
  std::int64_t records = 0;
  double min = 1e9, max = -1e9, sum = 0, standing = 0;
  int clock = 0;
};
std::map<std::int64_t, Expected> FromRecords(HistoryStore& store, const std::string& unit, std::int64_t span) {
  std::map<std::int64_t, Expected> buckets;
  store.Range(unit, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
              [&](const HistoryRecord& record) {
                TierSample sample;
                ASSERT_TRUE(SampleOf(record, sample));
                Expected& bucket = buckets[record.timeMs / span * span];
                ++bucket.records;
                bucket.min = std::min(bucket.min, sample[0].value);
                bucket.max = std::max(bucket.max, sample[0].value);
                bucket.sum += sample[0].value;
                bucket.standing += sample[2].value;
                bucket.clock |= record.clock;
              });
  return buckets;
}

void ExpectTierMatches(HistoryStore& store, const std::string& unit, TierLevel level) {
  const std::map<std::int64_t, Expected> expected = FromRecords(store, unit, TierSpanMs(level));
  const TierRange tier = store.ReadTier(unit, level, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(tier.buckets.size(), expected.size()) << TierLevelName(level);
  const std::size_t temperature = PointIndex(tier, "回风温度");
  const std::size_t setPoint = PointIndex(tier, "设定温度");
  const std::size_t alarm = PointIndex(tier, "AlertArray.火灾告警");
  EXPECT_TRUE(tier.points[alarm].alarm);
  for (const TierBucket& bucket : tier.buckets) {
    SCOPED_TRACE(std::string(TierLevelName(level)) + " bucket at " + std::to_string(bucket.startMs));
    ASSERT_EQ(expected.count(bucket.startMs), 1u);
    const Expected& want = expected.at(bucket.startMs);
    EXPECT_EQ(bucket.records, want.records);
    EXPECT_EQ(bucket.clock, want.clock);
    const TierStat& stat = bucket.stats[temperature];
    EXPECT_EQ(stat.count, want.records);
    EXPECT_NEAR(stat.min, want.min, 1e-5);
    EXPECT_NEAR(stat.max, want.max, 1e-5);
    EXPECT_NEAR(stat.Mean(), want.sum / static_cast<double>(want.records), 1e-4);
    EXPECT_DOUBLE_EQ(bucket.stats[setPoint].min, 22);
    EXPECT_DOUBLE_EQ(bucket.stats[setPoint].max, 22);
    EXPECT_DOUBLE_EQ(bucket.stats[alarm].Mean(), want.standing / static_cast<double>(want.records));
  }
}

class HistoryTier : public ::testing::Test {
 protected:
  TempWorkDir dir;
};

}  // namespace

TEST_F(HistoryTier, FiguresPerMinuteAndHourAreTheRawRecordsOnesAndBucketsSplitAtTheirBoundaries) {
  {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24 * 365), 0,
                         std::chrono::seconds(10), Tier());
    // Every 7 s for two and a half hours, the temperature wandering, the
    // alarm standing a stretch, one record marked; and the records right
    // at and right before the boundaries of a minute and of an hour.
    for (int i = 0; i < 1300; ++i) {
      const int tenths = 200 + (i * 37) % 61 - 30;
      writer.Submit(Record("ac1", kStart + 7000LL * i, tenths, i >= 400 && i < 700,
                           i == 900 ? kClockUnsynchronised : 0));
    }
    for (const std::int64_t at : {3 * kHourMs - 1, 3 * kHourMs, 3 * kHourMs + kMinuteMs - 1, 3 * kHourMs + kMinuteMs}) {
      writer.Submit(Record("ac1", kStart + at, at % 2 == 0 ? 100 : 300, false));
    }
    writer.Submit(Record("ac2", kStart, 555, true));  // another unit's own buckets
    writer.Flush();
  }
  HistoryStore store("h.db");
  ExpectTierMatches(store, "ac1", TierLevel::Minute);
  ExpectTierMatches(store, "ac1", TierLevel::Hour);
  ExpectTierMatches(store, "ac2", TierLevel::Hour);
  // The last millisecond of an hour is its own; the next is the next hour's.
  const TierRange around = store.ReadTier("ac1", TierLevel::Minute, kStart + 3 * kHourMs - kMinuteMs,
                                          kStart + 3 * kHourMs + 2 * kMinuteMs);
  ASSERT_EQ(around.buckets.size(), 3u);
  EXPECT_EQ(around.buckets[0].records, 1);
  EXPECT_EQ(around.buckets[1].startMs, kStart + 3 * kHourMs);
  EXPECT_EQ(around.buckets[1].records, 2);
  EXPECT_EQ(around.buckets[2].records, 1);
  const TierRange hours = store.ReadTier("ac1", TierLevel::Hour, kStart, kStart + 4 * kHourMs);
  ASSERT_EQ(hours.buckets.size(), 4u);
  EXPECT_EQ(hours.buckets[1].clock, kClockUnsynchronised);  // the marked record's hour alone
  EXPECT_EQ(hours.buckets[0].clock | hours.buckets[2].clock, 0);

  // The tier as CSV: the hour's figures, the alarm's share.
  std::ostringstream csv;
  EXPECT_EQ(WriteTierCsv(hours, csv), 4u);
  const std::string text = csv.str();
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "time,clock,records,回风温度.min,回风温度.mean,回风温度.max,设定温度.min,设定温度.mean,设定温度.max,"
            "AlertArray.火灾告警.share");
  EXPECT_NE(text.find(",unsynchronised,"), std::string::npos);
  // The last hour holds the three records at its boundaries: 10, 30 and 10 °C.
  const std::string last = ",,3,10,16.66667,30,22,22,22,0\r\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST_F(HistoryTier, ARestartWithinABucketGoesOnFromWhatTheFileHolds) {
  for (int run = 0; run < 2; ++run) {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24), 0,
                         std::chrono::seconds(10), Tier());
    for (int i = 0; i < 3; ++i) writer.Submit(Record("ac1", kStart + 10000 * (3 * run + i), 100 * (run + 1) + i, run == 1));
    writer.Flush();
  }
  HistoryStore store("h.db");
  const TierRange minute = store.ReadTier("ac1", TierLevel::Minute, kStart, kStart + kMinuteMs);
  ASSERT_EQ(minute.buckets.size(), 1u);
  EXPECT_EQ(minute.buckets[0].records, 6);
  ExpectTierMatches(store, "ac1", TierLevel::Minute);
}

TEST_F(HistoryTier, RecordsStoredBeforeTheTierExistedAreBuiltIntoItOnce) {
  {
    HistoryStore store("h.db");
    for (int i = 0; i < 500; ++i) {
      HistoryRecord record = Record(i % 2 == 0 ? "a" : "b", kStart + 20000LL * i, i % 97, i % 5 == 0);
      store.Append(record);
    }
  }
  // As the release before left it: no tier at all.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("h.db", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE tier; DROP TABLE tier_point; DROP TABLE tier_unit;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  HistoryStore store("h.db");
  EXPECT_EQ(store.UnitsBehindTier(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store.BuildTier("a", SampleOf), 250);
  EXPECT_EQ(store.UnitsBehindTier(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(store.BuildTier("b", SampleOf), 250);
  EXPECT_TRUE(store.UnitsBehindTier().empty());
  for (const char* unit : {"a", "b"}) {
    ExpectTierMatches(store, unit, TierLevel::Minute);
    ExpectTierMatches(store, unit, TierLevel::Hour);
  }
  // Records stored afterwards by a writer go on from the tier, none twice.
  {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24 * 365), 0,
                         std::chrono::seconds(10), Tier());
    writer.Submit(Record("a", kStart + 20000LL * 500, 40, true));
    writer.Flush();
  }
  EXPECT_EQ(store.BuildTier("a", SampleOf), 0);
  ExpectTierMatches(store, "a", TierLevel::Hour);
}

// A kill: groups committed, the open buckets (this minute, this hour) not
// yet written. The next open adds to each level just the records its
// buckets in the file do not hold.
TEST_F(HistoryTier, AKillLeavesTheOpenBucketsToBeBuiltFromTheirRecords) {
  {
    HistoryStore store("h.db");
    TierSample sample;
    for (int group = 0; group < 10; ++group) {
      store.Begin();
      for (int i = 0; i < 20; ++i) {
        HistoryRecord record = Record("a", kStart + 7000LL * (20 * group + i), (group * 13 + i) % 50, i % 7 == 0);
        store.Append(record);
        ASSERT_TRUE(SampleOf(record, sample));
        store.AddToTier(record.unit, record.id, record.timeMs, record.clock, sample);
      }
      store.Commit();
    }
  }  // no WriteOpenBuckets: as a kill leaves it
  HistoryStore store("h.db");
  const TierRange before = store.ReadTier("a", TierLevel::Minute, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
  ASSERT_GT(before.buckets.size(), 10u);  // the closed minutes are in the file
  EXPECT_EQ(store.UnitsBehindTier(), std::vector<std::string>{"a"});
  // The records since the buckets last written (the open hour is written
  // every ten minutes of its records): each added once to each level.
  const std::int64_t built = store.BuildTier("a", SampleOf);
  EXPECT_GT(built, 0);
  EXPECT_LT(built, 200);
  ExpectTierMatches(store, "a", TierLevel::Minute);
  ExpectTierMatches(store, "a", TierLevel::Hour);
  EXPECT_TRUE(store.UnitsBehindTier().empty());
}

// A build stopped after some of its steps (a kill at the start's timeout)
// keeps them; the next build goes on from there, and the tier is the one a
// build in one go makes: no bucket doubled, none missing. The clock steps
// back half an hour midway, so that records by id reopen earlier buckets.
TEST_F(HistoryTier, ABuildStoppedAfterSomeStepsGoesOnToTheTierOfABuildInOneGo) {
  constexpr int kRecords = 1000;
  {
    HistoryStore store("base.db");
    for (int i = 0; i < kRecords; ++i) {
      const bool back = i >= 600 && i < 700;
      HistoryRecord record = Record("a", kStart + 7000LL * i - (back ? 30 * kMinuteMs : 0), 150 + (i * 29) % 83,
                                    i % 9 == 0, back ? kClockStepped : 0);
      store.Append(record);  // stored without the tier, as the release before did
    }
  }
  std::filesystem::copy_file("base.db", "whole.db");
  HistoryStore whole("whole.db");
  ASSERT_EQ(whole.BuildTier("a", SampleOf), kRecords);

  struct StopWhy {};
  for (const int stopAfter : {1, 4}) {
    SCOPED_TRACE("stopped after " + std::to_string(stopAfter) + " steps");
    std::filesystem::copy_file("base.db", "h.db", std::filesystem::copy_options::overwrite_existing);
    std::int64_t kept = 0;
    {
      HistoryStore store("h.db");
      int steps = 0;
      EXPECT_THROW(store.BuildTier("a", SampleOf,
                                   [&](std::int64_t done) {
                                     kept = done;
                                     if (++steps == stopAfter) throw StopWhy{};
                                   },
                                   100),
                   StopWhy);
    }
    ASSERT_GT(kept, 0);
    HistoryStore store("h.db");
    EXPECT_EQ(store.UnitsBehindTier(), std::vector<std::string>{"a"});
    EXPECT_EQ(store.CountBehindTier("a"), kRecords - kept);
    EXPECT_EQ(store.BuildTier("a", SampleOf, {}, 100), kRecords - kept);
    EXPECT_TRUE(store.UnitsBehindTier().empty());
    for (const TierLevel level : {TierLevel::Minute, TierLevel::Hour}) {
      SCOPED_TRACE(TierLevelName(level));
      ExpectTierMatches(store, "a", level);
      const auto all = [&](HistoryStore& from) {
        return from.ReadTier("a", level, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max());
      };
      const TierRange resumed = all(store);
      const TierRange once = all(whole);
      ASSERT_EQ(resumed.buckets.size(), once.buckets.size());
      ASSERT_EQ(resumed.points.size(), once.points.size());
      for (std::size_t b = 0; b < once.buckets.size(); ++b) {
        const TierBucket& got = resumed.buckets[b];
        const TierBucket& want = once.buckets[b];
        EXPECT_EQ(got.startMs, want.startMs);
        EXPECT_EQ(got.records, want.records) << "bucket at " << want.startMs;
        EXPECT_EQ(got.clock, want.clock) << "bucket at " << want.startMs;
        for (std::size_t p = 0; p < once.points.size(); ++p) {
          EXPECT_EQ(got.stats[p].count, want.stats[p].count);
          EXPECT_EQ(got.stats[p].min, want.stats[p].min);
          EXPECT_EQ(got.stats[p].max, want.stats[p].max);
          // A bucket open at a step's end goes on from the file's figures,
          // whose mean is a 32-bit float.
          EXPECT_NEAR(got.stats[p].Mean(), want.stats[p].Mean(), 1e-5);
        }
      }
    }
  }
}

TEST_F(HistoryTier, EachLevelIsPrunedByItsOwnDaysAndNeverByAClockThatJumpsForward) {
  HistoryStore store("h.db");
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24), 0,
                       std::chrono::seconds(10), Tier(std::chrono::hours(2 * 24), std::chrono::hours(5 * 24)));
  // A record every hour for ten days, the monotonic clock running with the wall.
  for (int hour = 0; hour <= 240; ++hour) {
    HistoryRecord record = Record("a", kStart + hour * kHourMs, hour, false);
    record.steadyMs = hour * kHourMs;
    writer.Submit(std::move(record));
    writer.Flush();
  }
  const std::int64_t now = kStart + 240 * kHourMs;
  auto oldest = [&](TierLevel level) {
    const TierRange tier = store.ReadTier("a", level, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
    return tier.buckets.empty() ? now : tier.buckets.front().startMs;
  };
  std::int64_t oldestRecord = now;
  store.Range("a", 0, now + 1, [&](const HistoryRecord& record) { oldestRecord = std::min(oldestRecord, record.timeMs); });
  EXPECT_EQ(oldestRecord, now - kDayMs);
  EXPECT_EQ(oldest(TierLevel::Minute), now - 2 * kDayMs);
  EXPECT_EQ(oldest(TierLevel::Hour), now - 5 * kDayMs);

  // The wall clock jumps a year ahead while the monotonic one runs two
  // minutes: the tier's pruning moves on by those two minutes alone (the
  // oldest minute bucket, ended by then, goes; no hour does).
  HistoryRecord stepped = Record("a", now + 365 * kDayMs, 1, false, kClockStepped);
  stepped.steadyMs = 240 * kHourMs + kMinuteMs;
  writer.Submit(std::move(stepped));
  HistoryRecord after = Record("a", now + 365 * kDayMs + kMinuteMs, 1, false);
  after.steadyMs = 240 * kHourMs + 2 * kMinuteMs;
  writer.Submit(std::move(after));
  writer.Flush();
  EXPECT_EQ(oldest(TierLevel::Hour), now - 5 * kDayMs);
  EXPECT_EQ(oldest(TierLevel::Minute), now - 2 * kDayMs + kHourMs);
}

TEST_F(HistoryTier, ALongChartIsDrawnFromTheTierWithItsBandAndTheClocksMarks) {
  {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24 * 365), 0,
                         std::chrono::seconds(10), Tier());
    // Twelve days, a record every ten minutes; a day's records marked.
    for (std::int64_t at = 0; at < 12 * kDayMs; at += 10 * kMinuteMs) {
      const bool marked = at >= 4 * kDayMs && at < 5 * kDayMs;
      writer.Submit(Record("ac1", kStart + at, 200 + static_cast<int>(at / kHourMs % 24), false,
                           marked ? kClockUnsynchronised : 0));
    }
    writer.Flush();
  }
  HistoryStore store("h.db");
  struct Case {
    HistoryRange range;
    std::size_t buckets;  // 0: drawn from the records
    std::int64_t spacing;
  };
  const Case cases[] = {
      {{}, 12 * 24, kHourMs},                                        // the whole history: hours
      {{kStart, kStart + 5 * kDayMs}, 5 * 24 * 6, 10 * kMinuteMs},   // five days: minutes
      {{kStart + kDayMs, kStart + 4 * kDayMs}, 0, 0},                // three days: the records
      {{kStart - 30 * kDayMs, kStart + 2 * kDayMs}, 0, 0},           // long, but two days of history
  };
  for (const Case& c : cases) {
    const TierRange tier = TierForChart(store, "ac1", c.range);
    ASSERT_EQ(tier.buckets.size(), c.buckets);
    if (c.buckets == 0) continue;
    EXPECT_EQ(tier.buckets[1].startMs - tier.buckets[0].startMs, c.spacing);
    EXPECT_EQ(tier.level, c.spacing == kHourMs ? TierLevel::Hour : TierLevel::Minute);
  }

  const TierRange month = TierForChart(store, "ac1", {});
  const std::vector<TrendRow> rows = TierTrendRows(month, {"回风温度"});
  ASSERT_EQ(rows.size(), 12u * 24);
  EXPECT_EQ(rows[5].timeMs, kStart + 5 * kHourMs + kHourMs / 2);  // at the middle of its hour
  EXPECT_NEAR(rows[5].values[0], 20.5, 1e-5);
  EXPECT_NEAR(rows[5].mins[0], 20.5, 1e-5);
  const std::string script = TrendScript({"回风温度"}, rows, "t.svg");
  EXPECT_NE(script.find("using 1:3:4 with filledcurves"), std::string::npos) << script.substr(0, 2000);
  EXPECT_NE(script.find("title '回风温度 mean'"), std::string::npos);
  // A mark for each marked hour, under the lines.
  const auto marks = script.find("$marks << EOD\n");
  ASSERT_NE(marks, std::string::npos);
  const std::string block = script.substr(marks, script.find("EOD\n", marks + 14) - marks);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 1 + 24);
  EXPECT_NE(script.find("title 'clock not trusted'"), std::string::npos);
  EXPECT_THROW(TierTrendRows(month, {"送风风速"}), std::runtime_error);

  // A chart of the records marks them too; one without marks has none.
  std::vector<TrendRow> raw(3);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i].timeMs = kStart + 1000 * static_cast<std::int64_t>(i);
    raw[i].values = {20};
  }
  EXPECT_EQ(TrendScript({"回风温度"}, raw, "t.svg").find("$marks"), std::string::npos);
  raw[1].clock = kClockStepped;
  EXPECT_NE(TrendScript({"回风温度"}, raw, "t.svg").find("title 'clock not trusted'"), std::string::npos);
}

// A history of many records from before the tier takes its build a while
// (a month of a unit at a record a second, some 40 s): a kill during it (a
// service manager's start timeout, a power cut) must not throw away what
// it built, or a build longer than the timeout starts over at every
// restart and never ends.
TEST_F(HistoryTier, AKillDuringTheBuildKeepsWhatItBuiltBeforeTheKill) {
  constexpr int kRecords = 50000;
  constexpr int kDecodedBeforeTheKill = 40000;
  {
    HistoryStore store("h.db");
    store.Begin();
    for (int i = 0; i < kRecords; ++i) {
      HistoryRecord record = Record("a", kStart + 1000LL * i, i % 300, i % 11 == 0);
      store.Append(record);
    }
    store.Commit();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("h.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM tier; DELETE FROM tier_point; DELETE FROM tier_unit;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Killed once most of the records are decoded.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HistoryStore store("h.db");
    int decoded = 0;
    store.BuildTier("a", [&](const HistoryRecord& record, TierSample& sample) {
      if (++decoded > kDecodedBeforeTheKill) raise(SIGKILL);
      return SampleOf(record, sample);
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  HistoryStore store("h.db");
  EXPECT_EQ(store.UnitsBehindTier(), std::vector<std::string>{"a"});
  const std::int64_t built = store.BuildTier("a", SampleOf);
  EXPECT_GT(built, 0);
  // At least half of what was built before the kill is kept.
  EXPECT_LE(built, kRecords - kDecodedBeforeTheKill / 2);
  EXPECT_TRUE(store.UnitsBehindTier().empty());
  ExpectTierMatches(store, "a", TierLevel::Minute);
  ExpectTierMatches(store, "a", TierLevel::Hour);
}

// Two programs storing one unit's records into one file (hubhost polling
// as a service, and an operator's `hubhost control=` on the same unit):
// each record is counted once in its buckets, whichever wrote them last.
TEST_F(HistoryTier, TwoWritersOfOneUnitEachAddTheirRecordsToTheSameBuckets) {
  {
    HistoryStore first("h.db");
    HistoryStore second("h.db");
    auto store = [](HistoryStore& into, HistoryRecord record) {
      into.Begin();
      into.Append(record);
      TierSample sample;
      ASSERT_TRUE(SampleOf(record, sample));
      into.AddToTier(record.unit, record.id, record.timeMs, record.clock, sample);
      into.Commit();
    };
    // The first polls every 10 s; the second stores two records within
    // the first's minute and ends (its open buckets written).
    store(first, Record("a", kStart, 200, false));
    store(first, Record("a", kStart + 10000, 210, false));
    store(second, Record("a", kStart + 15000, 500, true));
    store(second, Record("a", kStart + 16000, 510, true));
    second.WriteOpenBuckets();
    store(first, Record("a", kStart + 20000, 220, false));
    store(first, Record("a", kStart + 70000, 230, false));  // the next minute: the first closes
    first.WriteOpenBuckets();
  }
  HistoryStore store("h.db");
  EXPECT_TRUE(store.UnitsBehindTier().empty());
  ExpectTierMatches(store, "a", TierLevel::Minute);
  ExpectTierMatches(store, "a", TierLevel::Hour);
}

// A board that starts with its clock a year ahead, not yet synchronised (a
// real-time clock set wrong, no NTP yet): hubhost starts again on its
// history, and the first records' untrusted time must not age the records
// and the tier that the runs before stored.
TEST_F(HistoryTier, ARestartUnderAnUnsynchronisedClockAYearAheadPrunesNothingStoredBefore) {
  auto writer = [] {
    return std::make_unique<HistoryWriter>(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24), 0,
                                           std::chrono::seconds(10),
                                           Tier(std::chrono::hours(31 * 24), std::chrono::hours(365 * 24)));
  };
  {
    auto before = writer();
    for (int i = 0; i < 10; ++i) {
      HistoryRecord record = Record("a", kStart + 10000LL * i, 200 + i, false);
      record.steadyMs = 10000LL * i;
      before->Submit(std::move(record));
    }
  }
  {
    auto after = writer();  // a new run: its monotonic clock starts anew
    for (int i = 0; i < 3; ++i) {
      HistoryRecord record = Record("a", kStart + 366 * kDayMs + 10000LL * i, 300, false, kClockUnsynchronised);
      record.steadyMs = 10000LL * i;
      after->Submit(std::move(record));
    }
  }
  HistoryStore store("h.db");
  EXPECT_EQ(store.Count("a", kStart, kStart + kDayMs), 10);
  EXPECT_EQ(store.ReadTier("a", TierLevel::Hour, kStart, kStart + kHourMs).buckets.size(), 1u);
  EXPECT_EQ(store.ReadTier("a", TierLevel::Minute, kStart, kStart + kHourMs).buckets.size(), 2u);
}

// The same clock, but it jumps while hubhost runs (the kernel's flag lost
// with it): the run stores a few records a year ahead, unsynchronised, and
// is stopped; the restart, still under that clock, must not take those
// A new history whose first group holds records on both sides of such a
// jump (the clock jumps within the first commit interval): the records
// before it are as young as they are, and stay.
TEST_F(HistoryTier, AJumpAheadUnsynchronisedWithinTheFirstGroupOfANewFilePrunesNothingBeforeIt) {
  {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24), 0,
                         std::chrono::seconds(10), Tier(std::chrono::hours(31 * 24), std::chrono::hours(365 * 24)));
    for (int i = 0; i < 13; ++i) {
      const int clock = i < 10 ? 0 : kClockUnsynchronised | (i == 10 ? kClockStepped : 0);
      HistoryRecord record = Record("a", (i < 10 ? kStart : kStart + 366 * kDayMs) + 10000LL * i, 200 + i, false, clock);
      record.steadyMs = 10000LL * i;
      writer.Submit(std::move(record));
    }
  }
  HistoryStore store("h.db");
  EXPECT_EQ(store.Count("a", kStart, kStart + kDayMs), 10);
}

// records' time for the file's own and age everything stored before them.
TEST_F(HistoryTier, ARestartAfterAJumpAheadUnsynchronisedWithinTheRunBeforePrunesNothingStoredBefore) {
  auto writer = [] {
    return std::make_unique<HistoryWriter>(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24), 0,
                                           std::chrono::seconds(10),
                                           Tier(std::chrono::hours(31 * 24), std::chrono::hours(365 * 24)));
  };
  const std::int64_t ahead = kStart + 366 * kDayMs;
  {
    auto before = writer();
    for (int i = 0; i < 10; ++i) {
      HistoryRecord record = Record("a", kStart + 10000LL * i, 200 + i, false);
      record.steadyMs = 10000LL * i;
      before->Submit(std::move(record));
    }
    before->Flush();  // committed before the jump, as ten seconds later
    for (int i = 0; i < 3; ++i) {
      HistoryRecord record = Record("a", ahead + 10000LL * i, 300, false,
                                    kClockUnsynchronised | (i == 0 ? kClockStepped : 0));
      record.steadyMs = 100000 + 10000LL * i;
      before->Submit(std::move(record));
    }
  }
  {
    auto after = writer();
    for (int i = 0; i < 3; ++i) {
      HistoryRecord record = Record("a", ahead + 60000 + 10000LL * i, 310, false, kClockUnsynchronised);
      record.steadyMs = 10000LL * i;
      after->Submit(std::move(record));
    }
  }
  HistoryStore store("h.db");
  EXPECT_EQ(store.Count("a", kStart, kStart + kDayMs), 10);
  EXPECT_EQ(store.ReadTier("a", TierLevel::Hour, kStart, kStart + kHourMs).buckets.size(), 1u);
}
