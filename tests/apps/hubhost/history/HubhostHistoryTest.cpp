// hubhost --history end to end: records stored as the unit is polled, the
// latest restored at start, the CSV and the chart of a time range, and a
// history that stays whole when hubhost is killed while it polls.
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/HubhostRun.h"
#include "support/TempWorkDir.h"

namespace {

// What a shell command prints.
std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

const std::string kSetPoint21 = "control=310:{\"signal_id\":\"150800310010\",\"SetValue\":21.5}";

// hubhost started with its standard output on a pipe, read a line at a time.
class HubhostProcess {
 public:
  explicit HubhostProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      FILE* err = std::fopen("hubhost-stderr.txt", "w");
      if (err != nullptr) dup2(fileno(err), 2);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> all;
      if (Emulated()) all.push_back(HUBHOST_EMULATOR);
      all.push_back(HUBHOST_PATH);
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~HubhostProcess() {
    if (pid_ > 0) Kill();
    if (out_ != nullptr) std::fclose(out_);
  }

  // The next line of standard output; false at its end.
  bool Line(std::string& line) {
    char* text = nullptr;
    std::size_t size = 0;
    const ssize_t n = getline(&text, &size, out_);
    if (n >= 0) line.assign(text, static_cast<std::size_t>(n));
    std::free(text);
    if (n > 0 && line.back() == '\n') line.pop_back();
    return n >= 0;
  }
  // The next event line; false at the end of the output.
  bool Event(Json::Value& event) {
    for (std::string line; Line(line);) {
      if (!line.empty() && line[0] == '{' && Json::Reader().parse(line, event) &&
          event.isMember("event")) {
        return true;
      }
    }
    return false;
  }
  void Signal(int number) { kill(pid_, number); }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// The history file seen from outside hubhost.
class Database {
 public:
  explicit Database(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~Database() { sqlite3_close(db_); }
  std::string Text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  }
  long long Number(const std::string& sql) { return std::stoll("0" + Text(sql)); }
  void Execute(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3* db_ = nullptr;
};

// After records' times were changed with SQL: each segment's time span
// (what finds the records of a range) made that of its records again.
const char kSegmentSpans[] =
    "UPDATE segment SET"
    " min_time = (SELECT min(time_ms) FROM record AS r"
    "  WHERE r.id BETWEEN segment.first_id AND segment.last_id AND r.unit = segment.unit),"
    " max_time = (SELECT max(time_ms) FROM record AS r"
    "  WHERE r.id BETWEEN segment.first_id AND segment.last_id AND r.unit = segment.unit)";

long long LocalMs(int hour, int minute) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&local)) * 1000;
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream cellText(line);
    for (std::string cell; std::getline(cellText, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// The snapshot's members as the CSV names its columns: an object's own
// members after its name and a dot.
std::vector<std::string> FlatNames(const Json::Value& snapshot) {
  std::vector<std::string> names;
  for (const auto& name : snapshot.getMemberNames()) {
    if (snapshot[name].isObject()) {
      for (const auto& inner : snapshot[name].getMemberNames()) names.push_back(name + "." + inner);
    } else {
      names.push_back(name);
    }
  }
  return names;
}

class HubhostHistory : public ::testing::Test {
 protected:
  // Six records, three at set point 25 and three at 21.5, stored at 10:00,
  // 10:01, ... 10:05 local time on 2026-12-15.
  void StoreSixRecordsAtTenOClock() {
    const HubhostResult r = RunHubhost({"--history", "h.db", "--interval", "0", "pass=3", kSetPoint21, "pass=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    Database db("h.db");
    ASSERT_EQ(db.Number("SELECT count(*) FROM record"), 6);
    db.Execute("UPDATE record SET time_ms = " + std::to_string(LocalMs(10, 0)) +
               " + (id - 1) * 60000");
    db.Execute(kSegmentSpans);
  }

  TempWorkDir dir;
};

}  // namespace

TEST_F(HubhostHistory, TheLatestRecordIsRestoredAtStartAsStoredAndNotStoredAgain) {
  const HubhostResult first = RunHubhost({"--history", "h.db", "--events", "-", "--interval", "0", "pass=2"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The second record as the plug-in handed it over, and as it is stored:
  // the change from the first, which is whole.
  ASSERT_EQ(first.Named("SendSP").size(), 2u);
  const std::string stored = first.Named("SendSP")[1]["args"][1].asString();
  {
    Database db("h.db");
    ASSERT_EQ(db.Number("SELECT count(*) FROM record"), 2);
    EXPECT_EQ(db.Number("SELECT length(bytes) FROM record WHERE id = 1 AND form = 0"), 221);
    EXPECT_LT(db.Number("SELECT length(bytes) FROM record WHERE id = 2 AND form = 1"), 40);
  }
  const HubhostResult r = RunHubhost({"--history", "h.db", "--events", "-", "snapshot"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto restored = r.Named("history");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["args"][0], "restored");
  EXPECT_EQ(restored[0]["args"][1].asInt(), 2);
  EXPECT_EQ(restored[0]["args"][2].asString().size(), 23u);  // 2026-12-15T10:00:00.000
  EXPECT_EQ(restored[0]["args"][3].asInt(), 1);
  // The plug-in published the stored record; only its time stamp (the last
  // seven bytes) is the restore's.
  const auto sends = r.Named("SendSP");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0]["args"][1].asString().substr(0, 428), stored.substr(0, 428));
  EXPECT_TRUE(SnapshotOf(r).isObject());  // the snapshot answers before any pass
  Database db("h.db");
  EXPECT_EQ(db.Number("SELECT count(*) FROM record"), 2);

  const HubhostResult human = RunHubhost({"--history", "h.db", "snapshot"});
  EXPECT_NE(human.out.find("history: restored record 2 of " + restored[0]["args"][2].asString() +
                           " (221 bytes)\n"),
            std::string::npos)
      << human.out;
  EXPECT_EQ(SnapshotOf(human)["回风温度"].asDouble(), 24.5);
}

TEST_F(HubhostHistory, AHistoryThatCannotBeOpenedStopsTheStartWithOneLine) {
  dir.Write("text.db", "a text file, long enough to be read as the head of a database\n");
  dir.Write("folder/x", "");
  for (const std::string path : {"text.db", "folder", "missing/h.db"}) {
    SCOPED_TRACE(path);
    const HubhostResult r = RunHubhost({"--history", path, "pass"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("hubhost: " + path + ": cannot open the history: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history=out.csv"},
        std::vector<std::string>{"--history", "h.db", "history=out.csv:10:00"},
        std::vector<std::string>{"--history", "h.db", "trend=回风温度:out.pdf"},
        std::vector<std::string>{"--history", "h.db", "trend=:out.svg"},
        // A line break in a chart's name would start a gnuplot command.
        std::vector<std::string>{"--history", "h.db",
                                 "trend=回风温度:a\nsystem \"touch pwned\"\n#.svg"},
        std::vector<std::string>{"--history", "h.db", "--history-days", "0"}}) {
    const HubhostResult r = RunHubhost(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(HubhostHistory, AHistoryStepNeverWritesOverTheDatabase) {
  StoreSixRecordsAtTenOClock();
  // The database by its name, through a link, and its journal (there only
  // during a transaction, beside the file the link leads to).
  std::filesystem::create_symlink("h.db", "link.db");
  for (const auto& [history, out] : std::vector<std::pair<std::string, std::string>>{
           {"h.db", "h.db"}, {"h.db", "h.db-journal"}, {"link.db", "h.db"},
           {"link.db", "h.db-journal"}, {"h.db", "link.db"}}) {
    SCOPED_TRACE(history + " " + out);
    const HubhostResult r = RunHubhost({"--history", history, "history=" + out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the history database itself"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists("h.db-journal"));
  Database db("h.db");
  EXPECT_EQ(db.Number("SELECT count(*) FROM record"), 6);
}

TEST_F(HubhostHistory, TheCsvOfARangeHasTheTimeAndEverySnapshotMember) {
  StoreSixRecordsAtTenOClock();
  const HubhostResult r = RunHubhost({"--history", "h.db", "snapshot",
                        "history=out.csv:2026-12-15T10:01:00:2026-12-15T10:04:00"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("history: 4 records to out.csv\n"), std::string::npos) << r.out;

  const auto rows = ReadCsv("out.csv");
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> expected = {"time", "clock"};
  for (const auto& name : FlatNames(SnapshotOf(r))) expected.push_back(name);
  EXPECT_EQ(rows[0], expected);
  const std::vector<std::string> times = {"2026-12-15T10:01:00.000", "2026-12-15T10:02:00.000",
                                          "2026-12-15T10:03:00.000", "2026-12-15T10:04:00.000"};
  const auto column = std::find(expected.begin(), expected.end(), "设定温度") - expected.begin();
  const auto alarm = std::find(expected.begin(), expected.end(), "AlertArray.火灾告警") - expected.begin();
  const std::vector<std::string> setPoints = {"25.0", "25.0", "21.5", "21.5"};
  for (std::size_t i = 0; i < times.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), expected.size());
    EXPECT_EQ(rows[i + 1][0], times[i]);
    EXPECT_EQ(rows[i + 1][column], setPoints[i]);
    EXPECT_EQ(rows[i + 1][alarm], "false");
  }
  // No range: every record; a range with none: an empty file.
  ASSERT_EQ(RunHubhost({"--history", "h.db", "history=all.csv", "history=none.csv:2026-12-16"}).status, 0);
  EXPECT_EQ(ReadCsv("all.csv").size(), 7u);
  EXPECT_EQ(ReadFile("none.csv"), "");
}

TEST_F(HubhostHistory, AUnitOfASiteIsChosenByItsName) {
  dir.Write("hot.json", R"({"2152": 300})");
  dir.Write("site.json", R"({"units": [{"name": "ac1"}, {"name": "ac2", "registers": "hot.json"}]})");
  const HubhostResult r = RunHubhost({"--site", "site.json", "--history", "h.db", "--interval", "0", "pass=3",
                        "history=ac1.csv@ac1", "history=ac2.csv@ac2"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [unit, temperature] :
       std::vector<std::pair<std::string, std::string>>{{"ac1", "24.5"}, {"ac2", "30.0"}}) {
    const auto rows = ReadCsv(unit + ".csv");
    ASSERT_EQ(rows.size(), 4u) << unit;
    const auto column = std::find(rows[0].begin(), rows[0].end(), "回风温度") - rows[0].begin();
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][column], temperature) << unit;
  }
  // Restored, each unit its own.
  const HubhostResult again = RunHubhost({"--site", "site.json", "--history", "h.db", "snapshot@ac2"});
  EXPECT_NE(again.out.find("ac1: history: restored record"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("ac2: history: restored record"), std::string::npos) << again.out;
  EXPECT_EQ(SnapshotOf(again)["回风温度"].asDouble(), 30.0);
  EXPECT_EQ(RunHubhost({"--site", "site.json", "--history", "h.db", "history=x.csv"}).status, 2);
}

// The number of points gnuplot drew for each plot of an SVG chart, the two
// of its legend sample left out.
std::vector<int> PlottedPoints(const std::string& svg) {
  std::vector<int> counts;
  for (auto at = svg.find("<g id=\"gnuplot_plot_"); at != std::string::npos;
       at = svg.find("<g id=\"gnuplot_plot_", at + 1)) {
    const auto path = svg.find("<path stroke='rgb(", at);
    const auto begin = svg.find("d='", path);
    const auto end = svg.find('\'', begin + 3);
    const std::string d = svg.substr(begin + 3, end - begin - 3);
    counts.push_back(static_cast<int>(std::count(d.begin(), d.end(), ',')) - 2);
  }
  return counts;
}

TEST_F(HubhostHistory, TheTrendOfARangeDrawsEachLabelThroughItsRecords) {
  if (Emulated()) GTEST_SKIP() << "gnuplot is a program of this machine";
  StoreSixRecordsAtTenOClock();
  // Of a clock to trust, whatever this machine's says: the chart has the
  // labels' lines alone, no row of marks.
  Database("h.db").Execute("UPDATE record SET clock = 0; UPDATE segment SET clock = 0;");
  const HubhostResult r = RunHubhost({"--history", "h.db",
                        "trend=设定温度,回风温度:t.svg:2026-12-15T10:01:00:2026-12-15T10:04:00"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("trend: 4 records drawn to t.svg\n"), std::string::npos) << r.out;
  const std::string svg = ReadFile("t.svg");
  EXPECT_NE(svg.find("<text>设定温度</text>"), std::string::npos);
  EXPECT_NE(svg.find("<text>回风温度</text>"), std::string::npos);
  EXPECT_EQ(PlottedPoints(svg), (std::vector<int>{4, 4}));

  // A PNG's Chinese labels need a font that has them: drawn with one,
  // refused without, naming the packages.
  const bool chineseFont = !ShellOutput("fc-list :lang=zh file").empty();
  const HubhostResult png = RunHubhost({"--history", "h.db", "trend=设定温度:t.png"});
  if (chineseFont) {
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(ReadFile("t.png").substr(1, 3), "PNG");
  } else {
    EXPECT_EQ(png.status, 1);
    EXPECT_NE(png.err.find("no Chinese font for the PNG's labels: install fonts-wqy-microhei"),
              std::string::npos)
        << png.err;
    EXPECT_FALSE(std::filesystem::exists("t.png"));
  }

  // A single record: its point, on an axis of two minutes.
  ASSERT_EQ(RunHubhost({"--history", "h.db", "trend=设定温度:one.svg:2026-12-15T10:02:00:"
                        "2026-12-15T10:02:00"}).status, 0);
  const std::string one = ReadFile("one.svg");
  EXPECT_NE(one.find(">10:01:00<"), std::string::npos);
  EXPECT_NE(one.find(">10:03:00<"), std::string::npos);
  EXPECT_NE(one.find("<use xlink:href='#gpPt6'"), std::string::npos);

  const HubhostResult unknown = RunHubhost({"--history", "h.db", "trend=设定温度,送风风速:u.svg"});
  EXPECT_EQ(unknown.status, 1);
  // After the line that no dictionary was found.
  EXPECT_EQ(unknown.err.substr(unknown.err.find("hubhost: step")),
            "hubhost: step \"trend=设定温度,送风风速:u.svg\": the snapshot has no point \"送风风速\"\n");
  EXPECT_EQ(RunHubhost({"--history", "h.db", "trend=设定温度:v.svg:2027-01-01"}).status, 1);
}

// A history the release before left (no tier) of six records a day apart,
// three at set point 25 and three at 21.5, the second marked: the first run
// that stores builds the tier from them, saying so once; a chart of the six
// days is drawn from it, with the mark, and the tier's CSV holds the days.
TEST_F(HubhostHistory, ARangeOfDaysIsDrawnFromTheTierBuiltOnceFromTheRecordsBeforeIt) {
  if (Emulated()) GTEST_SKIP() << "gnuplot is a program of this machine";
  StoreSixRecordsAtTenOClock();
  {
    Database db("h.db");
    db.Execute("UPDATE record SET time_ms = " + std::to_string(LocalMs(10, 0)) + " + (id - 1) * 86400000,"
               " clock = CASE id WHEN 2 THEN 1 ELSE 0 END");
    db.Execute(kSegmentSpans);
    db.Execute("UPDATE segment SET clock = 0");
    db.Execute("DROP TABLE tier; DROP TABLE tier_point; DROP TABLE tier_unit;");
  }
  const HubhostResult built = RunHubhost({"--history", "h.db", "--history-days", "36600", "show"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err.find("long-term tier"), std::string::npos) << "a run that only reads builds nothing";
  const HubhostResult stored = RunHubhost({"--history", "h.db", "--history-days", "36600", "--interval", "0", "pass=1"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_NE(stored.err.find("hubhost: h.db: long-term tier built from 6 stored records (1 unit)\n"),
            std::string::npos) << stored.err;
  const HubhostResult again = RunHubhost({"--history", "h.db", "--history-days", "36600", "--interval", "0", "pass=1"});
  EXPECT_EQ(again.err.find("long-term tier"), std::string::npos) << again.err;

  const HubhostResult r = RunHubhost({"--history", "h.db", "trend=设定温度:t.svg:2026-12-15:2026-12-20T23:00",
                                      "tier=hour:t.csv:2026-12-15:2026-12-20T23:00"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("trend: 6 minute buckets of the long-term tier drawn to t.svg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tier: 6 hour buckets of the long-term tier to t.csv\n"), std::string::npos) << r.out;
  const std::string svg = ReadFile("t.svg");
  EXPECT_NE(svg.find("<text>设定温度 min-max</text>"), std::string::npos);
  EXPECT_NE(svg.find("<text>clock not trusted</text>"), std::string::npos);
  const auto rows = ReadCsv("t.csv");
  ASSERT_EQ(rows.size(), 7u);
  const auto column = std::find(rows[0].begin(), rows[0].end(), "设定温度.mean") - rows[0].begin();
  ASSERT_LT(static_cast<std::size_t>(column), rows[0].size());
  std::vector<std::string> means, clocks;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    means.push_back(rows[i][column]);
    clocks.push_back(rows[i][1]);
  }
  EXPECT_EQ(means, (std::vector<std::string>{"25", "25", "25", "21.5", "21.5", "21.5"}));
  EXPECT_EQ(clocks, (std::vector<std::string>{"", "unsynchronised", "", "", "", ""}));
  // Three days or less: the records themselves.
  const HubhostResult shorter = RunHubhost({"--history", "h.db", "trend=设定温度:s.svg:2026-12-15:2026-12-17"});
  EXPECT_NE(shorter.out.find("trend: 3 records drawn to s.svg\n"), std::string::npos) << shorter.out;
}

// hubhost killed at random moments while it polls with a history, fifteen
// times, its records committed every 0.25 s: each time the file passes
// SQLite's check, holds every record committed before, each of which
// decodes, and has lost only the last interval's: its newest record is at
// most the interval (and 2 s for a loaded machine) older than the kill. The
// next start restores the last one committed.
TEST_F(HubhostHistory, KilledWhilePollingTheHistoryStaysWholeAndLosesAtMostTheInterval) {
  constexpr long long kCommitMs = 250;
  constexpr long long kLoadedMs = 2000;
  auto wallMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> passes(1, 300);
  long long lastId = 0;
  long long lastCount = 0;
  int boundsChecked = 0;
  for (int kill = 0; kill <= 15; ++kill) {
    SCOPED_TRACE("start " + std::to_string(kill));
    const long long startMs = wallMs();
    HubhostProcess hubhost({"--history", "h.db", "--history-commit", "0.25", "--events", "-",
                            "--interval", "0.01", "pass=0"});
    const int killAfter = passes(random);
    int seen = 0;
    bool restoreSeen = false;
    Json::Value event;
    while (seen < killAfter && hubhost.Event(event)) {
      if (event["event"] == "history" && event["args"][0] == "restored") {
        EXPECT_EQ(seen, 0);
        EXPECT_EQ(event["args"][1].asInt64(), lastId);
        restoreSeen = true;
      }
      if (event["event"] == "pass") ++seen;
    }
    EXPECT_EQ(restoreSeen, lastId > 0);
    if (kill == 15) break;  // this start only shows the last restore
    ASSERT_EQ(seen, killAfter) << ReadFile("hubhost-stderr.txt");
    const long long killMs = wallMs();
    hubhost.Kill();

    Database db("h.db");
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    const long long count = db.Number("SELECT count(*) FROM record");
    EXPECT_GE(count, lastCount);  // nothing committed is lost
    EXPECT_EQ(db.Number("SELECT max(id) - min(id) + 1 FROM record"), count);  // none missing
    if (killMs - startMs > kCommitMs + kLoadedMs) {
      EXPECT_GE(db.Number("SELECT max(time_ms) FROM record"), killMs - kCommitMs - kLoadedMs);
      ++boundsChecked;
    }
    const HubhostResult csv = RunHubhost({"--history", "h.db", "history=all.csv"});
    EXPECT_NE(csv.out.find("history: " + std::to_string(count) + " records to all.csv\n"),
              std::string::npos)
        << csv.out << csv.err;
    lastCount = count;
    lastId = db.Number("SELECT max(id) FROM record");
  }
  EXPECT_GT(lastCount, 20);
  EXPECT_GT(boundsChecked, 3);
}

// A stop signal while records wait for their commit (every 10 s) commits
// them: every pass's record is in the file.
TEST_F(HubhostHistory, AStopCommitsEveryRecordWaiting) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    std::filesystem::remove("h.db");
    HubhostProcess hubhost({"--history", "h.db", "--history-commit", "10", "--events", "-",
                            "--interval", "0.01", "pass=0"});
    int seen = 0;
    Json::Value event;
    while (seen < 20 && hubhost.Event(event)) seen += event["event"] == "pass" ? 1 : 0;
    hubhost.Signal(number);
    while (hubhost.Event(event)) seen += event["event"] == "pass" ? 1 : 0;
    EXPECT_EQ(hubhost.Wait(), 128 + number);
    EXPECT_EQ(Database("h.db").Number("SELECT count(*) FROM record"), seen);
  }
}

// A user who may only read the file: the runs that read it work, a run that
// would store stops before anything runs. Run as nobody, which needs root.
TEST_F(HubhostHistory, AUserWhoCanOnlyReadExportsAndCannotStartStoring) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (Emulated()) GTEST_SKIP() << "setpriv runs this machine's programs";
  StoreSixRecordsAtTenOClock();
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir("out", 0777), 0);
  ASSERT_EQ(chmod("out", 0777), 0);
  const std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups"};
  const HubhostResult csv = RunHubhost({"--history", "h.db", "history=out/h.csv",
                                        "trend=设定温度:out/t.svg"}, nobody);
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(ReadCsv("out/h.csv").size(), 7u);
  EXPECT_NE(csv.out.find("trend: 6 records drawn to out/t.svg"), std::string::npos) << csv.out;

  const HubhostResult store = RunHubhost({"--history", "h.db", "pass=1"}, nobody);
  EXPECT_EQ(store.status, 1);
  EXPECT_NE(store.err.find("h.db: cannot open the history: the file is read-only for this user"),
            std::string::npos)
      << store.err;
  EXPECT_EQ(store.out.find("pass 1"), std::string::npos) << store.out;
  EXPECT_EQ(Database("h.db").Number("SELECT count(*) FROM record"), 6);
}

// One stored record cut short, as a damaged file or another program leaves
// it: the exports skip it and name it, and a restart falls back to the
// record before it.
TEST_F(HubhostHistory, ADamagedRecordIsSkippedAndNamedAndRestoreTakesTheOneBefore) {
  StoreSixRecordsAtTenOClock();
  Database("h.db").Execute("UPDATE record SET bytes = substr(bytes, 1, 10) WHERE id IN (3, 6)");
  const HubhostResult r = RunHubhost({"--history", "h.db", "history=h.csv", "trend=设定温度:t.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("history: skipped record 3 of 2026-12-15T10:02:00.000: the plug-in refused "
                       "it (10 bytes)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("history: 4 records to h.csv (2 skipped)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trend: 4 records drawn to t.svg (2 skipped)"), std::string::npos) << r.out;
  const auto rows = ReadCsv("h.csv");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][0], "2026-12-15T10:03:00.000");
  // The latest (6) is refused: 5 is restored.
  EXPECT_NE(r.out.find("history: the plug-in refused record 6 of 2026-12-15T10:05:00.000"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("history: restored record 5 of 2026-12-15T10:04:00.000"), std::string::npos)
      << r.out;
}

// A record whose time the plug-in's calendar does not reach (after 9999,
// before 1400, the lowest time of all) is skipped and named like a refused
// one; the rest are written and drawn.
TEST_F(HubhostHistory, ARecordOutsideTheCalendarIsSkippedAndNamed) {
  StoreSixRecordsAtTenOClock();
  for (const char* time : {"253402300800000", "-62135596800000", "-9223372036854775808"}) {
    SCOPED_TRACE(time);
    Database("h.db").Execute(std::string("UPDATE record SET time_ms = ") + time + " WHERE id = 3");
    Database("h.db").Execute(kSegmentSpans);
    const HubhostResult r = RunHubhost({"--history", "h.db", "history=h.csv", "trend=设定温度:t.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("history: skipped record 3 of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": its time is outside the years 1400-9999"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("history: 5 records to h.csv (1 skipped)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trend: 5 records drawn to t.svg (1 skipped)"), std::string::npos) << r.out;
  }
}

// gnuplot's warnings (a flat line: "empty y range") are its own business.
TEST_F(HubhostHistory, GnuplotsWarningsStayOffStandardError) {
  StoreSixRecordsAtTenOClock();
  const HubhostResult r =
      RunHubhost({"--history", "h.db", "trend=设定温度:t.svg:2026-12-15T10:00:00:2026-12-15T10:02:00"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("empty y range"), std::string::npos) << r.err;
}

// A step that fails leaves no part of its file, and an older file at its
// name as it was: a chart that fails, and a CSV and a chart on a disk that
// fills up half way (a tmpfs of 8 KiB, mounted where the test runs as root).
TEST_F(HubhostHistory, AFailedExportLeavesNoPartialFile) {
  StoreSixRecordsAtTenOClock();
  dir.Write("t.svg", "older chart");
  const HubhostResult chart = RunHubhost({"--history", "h.db", "trend=没有这个点:t.svg"});
  EXPECT_EQ(chart.status, 1);
  EXPECT_EQ(ReadFile("t.svg"), "older chart");

  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ASSERT_EQ(mkdir("small", 0755), 0);
  if (mount("tmpfs", "small", "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  const HubhostResult csv = RunHubhost({"--history", "h.db", "history=small/h.csv"});
  EXPECT_EQ(csv.status, 1);
  EXPECT_NE(csv.err.find("small/h.csv: cannot write the file"), std::string::npos) << csv.err;
  EXPECT_TRUE(std::filesystem::is_empty("small"));
  // A chart that does not fit: gnuplot ends well, the chart is cut short.
  dir.Write("small/t.svg", "older chart");
  const HubhostResult full = RunHubhost({"--history", "h.db", "trend=设定温度:small/t.svg"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write the chart"), std::string::npos) << full.err;
  EXPECT_EQ(ReadFile("small/t.svg"), "older chart");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("small"), std::filesystem::directory_iterator()), 1);
  umount2("small", MNT_DETACH);
}

// A stop signal during a long export ends it at once, as a stop ends a run
// (128 plus the signal), leaving neither the file nor a part of it.
TEST_F(HubhostHistory, AStopSignalEndsALongExportAndLeavesNoFile) {
  StoreSixRecordsAtTenOClock();
  {
    Database db("h.db");
    // 6 << 14 records, each copy a day later than its original, in
    // segments as their originals are.
    for (int doubling = 0; doubling < 14; ++doubling) {
      const std::string n = std::to_string(db.Number("SELECT count(*) FROM record"));
      db.Execute("INSERT INTO record (id, unit, data_id, time_ms, bytes, form, clock) SELECT id + " + n +
                 ", unit, data_id, time_ms + " + n + " * 86400000, bytes, form, clock FROM record");
      db.Execute("INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time, clock)"
                 " SELECT first_id + " + n + ", unit, last_id + " + n + ", count, min_time + " + n +
                 " * 86400000, max_time + " + n + " * 86400000, clock FROM segment");
    }
  }
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    for (const std::string out : {"big.csv", "big.svg"}) {
      SCOPED_TRACE(out);
      HubhostProcess hubhost({"--history", "h.db",
                              out == "big.csv" ? "history=" + out : "trend=设定温度:" + out});
      // The export has begun once its partial file is there.
      bool begun = false;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!begun && std::chrono::steady_clock::now() < giveUp) {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
          begun = begun || entry.path().filename().string().find(".partial-") != std::string::npos;
        }
        if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(begun);
      hubhost.Signal(number);
      EXPECT_EQ(hubhost.Wait(), 128 + number);
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find("big") == std::string::npos) << name;
      }
    }
  }
}

// The history file deleted while hubhost polls: told at once, nothing
// stored anywhere after, and the run ends with status 1.
TEST_F(HubhostHistory, AHistoryFileDeletedWhileHubhostPollsIsToldAndFailsTheRun) {
  HubhostProcess hubhost({"--history", "h.db", "--events", "-", "--interval", "0.05", "pass=60"});
  Json::Value event;
  ASSERT_TRUE(hubhost.Event(event));
  for (const char* name : {"h.db", "h.db-wal", "h.db-shm"}) std::remove(name);
  bool told = false;
  while (hubhost.Event(event)) {
    if (event["event"] == "history" && event["args"][0] == "failed") {
      told = true;
      EXPECT_NE(event["args"][1].asString().find("h.db: the history file was deleted"),
                std::string::npos)
          << event.toStyledString();
    }
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(hubhost.Wait(), 1);
  EXPECT_FALSE(std::filesystem::exists("h.db"));
  EXPECT_NE(ReadFile("hubhost-stderr.txt").find("records not stored"), std::string::npos);
}
