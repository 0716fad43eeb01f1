// hubhost end to end: the program as people and scripts run it, on the
// simulated unit, with the plug-in loaded from beside it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/HubhostRun.h"
#include "support/TempWorkDir.h"

namespace {

class Hubhost : public ::testing::Test {
 protected:
  TempWorkDir dir;
};

}  // namespace

TEST_F(Hubhost, APassReadsTheBlocksAndPublishesTheRecordOnce) {
  const HubhostResult r = RunHubhost({"--events", "-", "pass=2", "--interval", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto reads = r.Named("modbus_read_registers");
  ASSERT_EQ(reads.size(), 62u);
  EXPECT_EQ(reads[0]["args"][0].asInt(), 2100);
  EXPECT_EQ(reads[30]["args"][0].asInt(), 3184);
  const auto passes = r.Named("pass");
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[1]["args"][0].asInt(), 2);
  EXPECT_EQ(passes[1]["args"][1], "completed");
  const auto sends = r.Named("SendSP");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0]["args"][0].asInt(), 5156);
  EXPECT_EQ(sends[0]["args"][1].asString().size(), 442u);
  EXPECT_EQ(sends[0]["args"][2].asInt(), 221);
  EXPECT_EQ(r.Named("SaveDeviceHistory").size(), 2u);
  EXPECT_EQ(r.Named("DoBatchCheckThreshold").size(), 2u);
}

TEST_F(Hubhost, ASetPointReachesTheUnitAndTheNextSnapshot) {
  const HubhostResult r = RunHubhost({"control=310:{\"signal_id\":\"150800310010\",\"SetValue\":22.5}", "pass",
                        "snapshot", "control=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SnapshotOf(r)["设定温度"].asDouble(), 22.5);
  EXPECT_NE(r.out.find("control 1: result 0, 4 bytes out: 01000000"), std::string::npos) << r.out;
}

TEST_F(Hubhost, AControlThatWritesNothingOrIsNoCommandSaysSo) {
  // Mode 1 (the plug-in's own without settings) takes the bare id only.
  const HubhostResult r =
      RunHubhost({R"(control=320:{"signal_id":"140800280010"})", "control=999", "control=320:140800280010"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("control 320: result 0, 0 bytes out\n  nothing written: the plug-in took "
                       "the command but wrote no register"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("control 999: result 0, 4 bytes out: ffffffff\n  no command (206, 210, "
                       "310, 320, 801 and 803 are): the outcome of the last write, -1 none"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("control 320: result 0, 0 bytes out\n  write answered"), std::string::npos)
      << r.out;
}

TEST_F(Hubhost, ControlEventsCarryTheOutput) {
  const HubhostResult r = RunHubhost({"--events", "-", "control-hex=206:b90bfa00", "control=1", "control=803",
                        "pass", "control=801"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto controls = r.Named("control");
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_TRUE(controls[0]["args"][3].isNull());  // nothing placed for a write
  EXPECT_EQ(controls[1]["args"][3], "01000000");  // the write's echo matched
  EXPECT_EQ(controls[2]["args"][2].asInt(), static_cast<int>(sizeof(void*)));
  const std::string text = controls[3]["args"][3].asString();
  EXPECT_EQ(text.back(), '\n');
  Json::Value snapshot;
  ASSERT_TRUE(Json::Reader().parse(text, snapshot));
  EXPECT_EQ(snapshot["设定温度"].asDouble(), 25.0);
  EXPECT_EQ(r.Named("modbus_write_register").size(), 1u);
}

// Not on a terminal, show prints one column: the standing alarms first,
// then each label padded to the widest (14 Chinese characters, 28 columns)
// and its value.
TEST_F(Hubhost, ShowPutsStandingAlarmsFirstAndAlignsTheMembers) {
  dir.Write("regs.json", R"({"2152": 300, "2100": 1})");
  const HubhostResult r = RunHubhost({"--registers", "regs.json", "pass", "show"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto pad = [](int columns) { return std::string(static_cast<std::size_t>(columns), ' '); };
  EXPECT_NE(r.out.find("\nalarms standing: 1\n! 火灾告警  告警\nmembers:\n"), std::string::npos)
      << r.out;
  for (const std::string& line : std::vector<std::string>{
           "  回风温度" + pad(22) + "30.0\n", "  内风机输出%" + pad(19) + "80\n",
           "  电压采集芯片通信故障（预留）  正常\n"}) {
    EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line;
  }
  EXPECT_EQ(r.out.find("\n  火灾告警"), std::string::npos) << "a standing alarm is listed once";
}

// The plug-in's own lines go to the file, byte for byte what it writes to
// standard output without --plugin-log; hubhost's own lines stay.
TEST_F(Hubhost, ThePluginsLinesGoToTheirOwnFile) {
  const std::string examples = TAVIK_EXAMPLES_DIR;
  dir.Write("ini/tavik.ini", ReadFile(examples + "/ini/tavik.ini"));
  const std::string settings = examples + "/settings-mode1.json";
  const std::vector<std::string> steps = {"--settings", settings, "control=1",
                                          "settings=" + settings, "query=0:"};
  const HubhostResult together = RunHubhost(steps);
  std::vector<std::string> apart = {"--plugin-log", "plugin.log"};
  apart.insert(apart.end(), steps.begin(), steps.end());
  const HubhostResult hostOnly = RunHubhost(apart);
  ASSERT_EQ(together.status, 0) << together.err;
  ASSERT_EQ(hostOnly.status, 0) << hostOnly.err;
  const std::string control =
      "control 1: result 0, 4 bytes out: ffffffff\n"
      "  no command (206, 210, 310, 320, 801 and 803 are): the outcome of the last write, -1 none, "
      "1 echoed, 3 a wrong echo\n";
  const std::string query = "query 0:: refused: 数据未就绪\n";
  EXPECT_EQ(hostOnly.out, control + query);
  std::string pluginLines = together.out;
  for (const std::string& line : {control, query}) {
    const auto at = pluginLines.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    pluginLines.erase(at, line.size());
  }
  EXPECT_GT(std::count(pluginLines.begin(), pluginLines.end(), '\n'), 300);
  EXPECT_EQ(ReadFile("plugin.log"), pluginLines);
}

// Started with standard output closed, the plug-in log must not take its
// descriptor (hubhost's own lines would land in the log): it says so instead.
TEST_F(Hubhost, APluginLogWithStandardOutputClosedIsRefused) {
  // An emulator opens files of its own, which would take the free descriptor.
  if (Emulated()) GTEST_SKIP() << "descriptors of this machine";
  const std::string command = "exec 1>&-; " + std::string(HUBHOST_EMULATOR) + " " +
                              ShellQuote(HUBHOST_PATH) + " --plugin-log plugin.log pass 2>err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(ReadFile("err.txt").find("cannot redirect standard output"), std::string::npos)
      << ReadFile("err.txt");
  EXPECT_EQ(ReadFile("plugin.log").find("pass 1"), std::string::npos);
}

TEST_F(Hubhost, RegistersFileOverridesTheSimulatedUnit) {
  dir.Write("regs.json", R"({"2152": 300, "2100": 1})");
  const HubhostResult r = RunHubhost({"--registers", "regs.json", "pass", "snapshot"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json::Value snapshot = SnapshotOf(r);
  EXPECT_EQ(snapshot["回风温度"].asDouble(), 30.0);
  EXPECT_EQ(snapshot["AlertArray"]["火灾告警"], true);
}

TEST_F(Hubhost, QueriesAndCacheSteps) {
  dir.Write("record.bin", std::string(221, '\0'));
  dir.Write("short.bin", std::string(220, '\0'));
  const HubhostResult r = RunHubhost({"--events", "-", "query=1:回风温度", "cache=short.bin", "cache=record.bin",
                        "query=0:"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto queries = r.Named("query");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]["args"][2], "数据未就绪");
  EXPECT_EQ(queries[1]["args"][2], "不支持变量");
  const auto caches = r.Named("cache");
  ASSERT_EQ(caches.size(), 2u);
  EXPECT_EQ(caches[0]["args"][0].asInt(), 0);
  EXPECT_EQ(caches[1]["args"][0].asInt(), 1);
}

TEST_F(Hubhost, BadInputStopsBeforeAnythingRuns) {
  dir.Write("bad.json", "{\"a\":");
  dir.Write("regs.json", R"({"70000": 1})");
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},         {"frob"},           {"pass=x"},
      {"pass", "sleep=-1"}, {"--settings", "missing.json"},
      {"--settings", "bad.json"}, {"--registers", "bad.json"}, {"--registers", "regs.json"},
      {"cache=missing.bin"}, {"control-hex=206:zz"}, {"--plugin", "missing.so"},
      {"--plugin-log", "missing/plugin.log"},
      {"--pause", "-0.001"}, {"--pause", "11"},
      // Rates the serial driver does not have: libmodbus would open the line
      // at 9600, and the pause would be computed from the rate asked for.
      {"--baud", "0"}, {"--baud", "28800"}, {"--baud", "250000"},
      {"watch"},  // not on a terminal
      {"--events", "-", "watch"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const HubhostResult r = RunHubhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(Hubhost, ADictionaryErrorIsOneLineAndStatusOne) {
  dir.Write("ini/tavik.ini", "[AI]\n回风温度\n");
  const HubhostResult r = RunHubhost({"pass"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hubhost: ./ini/tavik.ini(2): '=' character not found in line\n");
}

TEST_F(Hubhost, TheExampleDictionaryReportsEveryAlarmAndAnalogPoint) {
  const std::string examples = TAVIK_EXAMPLES_DIR;
  dir.Write("ini/tavik.ini", ReadFile(examples + "/ini/tavik.ini"));
  const HubhostResult r = RunHubhost({"--settings", examples + "/settings-mode1.json", "--events", "-", "pass"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto alarms = r.Named("CheckThresholdBool");
  ASSERT_EQ(alarms.size(), 79u);
  EXPECT_EQ(alarms[0]["args"][1], "160800010010");
  EXPECT_EQ(alarms[0]["args"][3], "火灾告警");
  EXPECT_EQ(alarms[78]["args"][6].asInt(), 79);
  EXPECT_EQ(r.Named("CheckThreshold").size(), 77u);
  EXPECT_EQ(r.Named("CheckAOReport").size(), 77u);  // a first periodic report for each
}

TEST_F(Hubhost, ModeFiveReportsTheConfiguredLimits) {
  const std::string examples = TAVIK_EXAMPLES_DIR;
  dir.Write("regs.json", R"({"2152": 310})");
  const HubhostResult r = RunHubhost({"--settings", examples + "/settings-mode5.json", "--registers", "regs.json",
                        "pass"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("alarms standing: 回风温度 (150800010001): 当前值31高于阈值:30"),
            std::string::npos)
      << r.out;
}

// hubhost prints its own numbers without touching the state of standard
// output, which the plug-in writes to: the plug-in's lines after a pass are
// what they were before it.
TEST_F(Hubhost, ThePluginsLinesAreTheSameAfterAPass) {
  dir.Write("mode3.json", R"({"appSetting": {"b_mode": 3}, "thresholdSetting":
      {"a": {"SignalName": "回风温度", "NMAlarmID": "1", "ID": "2", "SignalNumber": "3"}}})");
  const HubhostResult r = RunHubhost({"--settings", "mode3.json", "pass", "settings=mode3.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> mobileLines;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("mobile:", 0) == 0) mobileLines.push_back(line);
  }
  const std::vector<std::string> expected(2, "mobile:a:1;2;3; level:0 value:0");
  EXPECT_EQ(mobileLines, expected) << r.out;
}

TEST_F(Hubhost, ASiteOfSimulatedUnitsNamesEachUnitAndStepsCanPickOne) {
  dir.Write("one.json", R"({"2152": 300})");
  dir.Write("site.json", R"({"units": [{"name": "ac1"}, {"name": "ac2", "dataId": 7,
                                        "registers": "one.json"}]})");
  const HubhostResult r = RunHubhost({"--site", "site.json", "--events", "-", "--interval", "0", "pass=2",
                               "control-hex=206:b90bfa00@ac2", "control=1", "snapshot@ac2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto passes = r.Named("pass");
  ASSERT_EQ(passes.size(), 4u);
  EXPECT_EQ(passes[0]["unit"], "ac1");
  EXPECT_EQ(passes[1]["unit"], "ac2");
  EXPECT_EQ(passes[3]["args"][0].asInt(), 2);  // each unit counts its own passes
  // The write went to ac2 alone; control=1 asked both for their last write.
  const auto writes = r.Named("modbus_write_register");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["unit"], "ac2");
  const auto controls = r.Named("control");
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[1]["unit"], "ac1");
  EXPECT_EQ(controls[1]["args"][3], "ffffffff");  // no write yet
  EXPECT_EQ(controls[2]["args"][3], "01000000");
  EXPECT_NE(r.out.find("=== ac2\n"), std::string::npos);
  EXPECT_EQ(r.out.find("=== ac1\n"), std::string::npos);
  EXPECT_EQ(SnapshotOf(r)["回风温度"].asDouble(), 30.0);
}

// The human lines and the event log are outputs of their own: events sent
// to a file leave the lines where they were; events on standard output
// take it over.
TEST_F(Hubhost, HumanLinesStayUnlessTheEventsTakeStandardOutput) {
  for (const auto& [events, humanLines] :
       {std::pair<std::string, bool>{"events.jsonl", true}, {"-", false}}) {
    SCOPED_TRACE(events);
    const HubhostResult r = RunHubhost({"--plugin-log", "plugin.log", "--events", events, "pass",
                                        "control=1", "query=0:"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string eventLines = events == "-" ? r.out : ReadFile(events);
    for (const char* event : {R"("event":"pass")", R"("event":"control")", R"("event":"query")"}) {
      EXPECT_NE(eventLines.find(event), std::string::npos) << event;
    }
    for (const char* line : {"pass 1: completed", "  alarms standing: none\n",
                             "control 1: result 0", "query 0:: refused"}) {
      EXPECT_EQ(r.out.find(line) != std::string::npos, humanLines) << line << "\n" << r.out;
    }
  }
}

// On a site every line of hubhost's own starts with its unit's name, the
// indented lines under a pass or a write too.
TEST_F(Hubhost, OnASiteEveryHumanLineNamesItsUnit) {
  dir.Write("site.json", R"({"units": [{"name": "ac1"}, {"name": "ac2"}]})");
  const HubhostResult r = RunHubhost({"--site", "site.json", "--plugin-log", "plugin.log", "pass",
                                      "control-hex=206:b90bfa00", "query=0:"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.rfind("ac1: ", 0) == 0 || line.rfind("ac2: ", 0) == 0) << line;
  }
  EXPECT_NE(r.out.find("ac2:   write answered\n"), std::string::npos) << r.out;
  // Each unit: its pass, reports and alarms; the write and its reply; the query.
  EXPECT_EQ(count, 2 * 6) << r.out;
}

// On a site a snapshot's heading comes first, the plug-in's own line of the
// snapshot after it, with the text (they share standard output here).
TEST_F(Hubhost, OnASiteASnapshotsHeadingComesBeforeThePluginsLines) {
  dir.Write("site.json", R"({"units": [{"name": "ac1"}, {"name": "ac2"}]})");
  const HubhostResult r = RunHubhost({"--site", "site.json", "pass", "snapshot@ac2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t heading = r.out.find("=== ac2\n");
  ASSERT_NE(heading, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DeviceIoControl 801", 0), r.out.find("DeviceIoControl 801", heading)) << r.out;
}

// The dictionary's folder named from a working folder that its user may
// enter but not list: hubhost comes back to it all the same. Run as nobody,
// which needs root.
TEST_F(Hubhost, TheDictionaryIsNamedFromAFolderThatMayNotBeListed) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (Emulated()) GTEST_SKIP() << "setpriv runs this machine's programs";
  const std::string examples = TAVIK_EXAMPLES_DIR;
  dir.Write("bench/ini/tavik.ini", ReadFile(examples + "/ini/tavik.ini"));
  dir.Write("mode1.json", ReadFile(examples + "/settings-mode1.json"));
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir("entered", 0311), 0);
  ASSERT_EQ(chmod("entered", 0311), 0);
  const HubhostResult r = RunHubhost(
      {"--dictionary", dir.Path() + "/bench", "--settings", dir.Path() + "/mode1.json", "--plugin-log",
       "/dev/null", "--events", "-", "pass"},
      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-C", "entered"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.Named("CheckThresholdBool").size(), 79u);
}

// Started where the plug-in finds no dictionary, hubhost says so before the
// first pass. --dictionary, or a site file's "dictionary" (beside the file),
// names the folder that holds ini/; every other path stays the working
// folder's.
TEST_F(Hubhost, TheDictionarysFolderIsNamedOrItsAbsenceTold) {
  const std::string examples = TAVIK_EXAMPLES_DIR;
  dir.Write("bench/ini/tavik.ini", ReadFile(examples + "/ini/tavik.ini"));
  dir.Write("mode1.json", ReadFile(examples + "/settings-mode1.json"));
  dir.Write("sites/site.json",
            R"({"dictionary": "../bench", "units": [{"name": "ac1", "settings": "../mode1.json"}]})");
  struct Case {
    std::vector<std::string> args;
    std::size_t alarmReports;  // over two passes
  };
  const std::vector<Case> cases = {
      {{"--settings", "mode1.json"}, 0},
      {{"--dictionary", "bench", "--settings", "mode1.json"}, 2 * 79},
      {{"--site", "sites/site.json"}, 2 * 79},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = c.args;
    // A history of its own: a record restored would be checked again.
    const std::string history = "h" + std::to_string(i) + ".db";
    for (const char* more : {"--events", "-", "--history", history.c_str(), "--interval", "0", "pass",
                             "settings=mode1.json", "pass", "history=h.csv@ac1"}) {
      args.push_back(more);
    }
    if (c.args.front() != "--site") args.back() = "history=h.csv";
    std::remove("h.csv");
    const HubhostResult r = RunHubhost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Named("CheckThresholdBool").size(), c.alarmReports);
    const bool told = r.err.find("hubhost: no dictionary in " + dir.Path() + "/ini, where the "
                                 "plug-in looks") != std::string::npos;
    EXPECT_EQ(told, c.alarmReports == 0) << r.err;
    EXPECT_NE(ReadFile("h.csv").find("回风温度"), std::string::npos);
  }
}

TEST_F(Hubhost, BadSiteFilesStopBeforeAnythingRuns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"units": []})", "units"},
      {R"({"units": [{"name": "a"}, {"name": "a"}]})", "twice"},
      {R"({"units": [{"name": "a b"}]})", "units[0].name"},
      {R"({"units": [{"name": "a", "unit": 300}]})", "units[0].unit"},
      {R"({"units": [{"name": "a", "speed": 1}]})", "unknown member"},
      {R"({"name": "north site", "units": [{"name": "a"}]})", "site.json: name: letters"},
      {R"({"metrics": 9464, "units": [{"name": "a"}]})", "metrics: expected a string"},
      {R"({"metrics": "localhost:9464", "units": [{"name": "a"}]})", "metrics expects ADDR:PORT"},
      {R"({"units": [{"name": "a", "settings": "missing.json"}]})",
       "site.json: units[0].settings: missing.json (relative to the site file's folder): no such "
       "file"},
      {R"({"units": [{"name": "a", "registers": "."}]})",
       "units[0].registers: . (relative to the site file's folder): a folder, not a file"},
      {R"({"units": [{"name": "a", "settings": "/nonexistent/s.json"}]})",
       "units[0].settings: /nonexistent/s.json: no such file"},
      {R"({"line": {"serial": "/dev/null", "tcp": "127.0.0.1:1"}, "units": [{"name": "a"}]})", "line"},
      {R"({"line": {"tcp": "127.0.0.1:1"}, "units": [{"name": "a", "registers": "r.json"}]})",
       "simulated"},
      {R"({"line": {"tcp": "127.0.0.1:1", "pause": 11}, "units": [{"name": "a"}]})", "pause"},
      {R"({"line": {"serial": "/dev/null", "baud": 1}, "units": [{"name": "a"}]})",
       "line.baud: must be one of the serial line's rates: 110, 300,"},
      {R"({"line": {"serial": "/dev/null", "baud": 28800}, "units": [{"name": "a"}]})", "(got 28800)"},
      {R"({"backoff": {"cap": -1}, "units": [{"name": "a"}]})", "backoff.cap"},
      {R"({"backoff": {"cap": 1e10}, "units": [{"name": "a"}]})", "backoff.cap"},
      // 0 is every unit at once on a serial line; two units, one address.
      {R"({"line": {"serial": "/dev/null"}, "units": [{"name": "a", "unit": 0}]})", "address 0"},
      {R"({"line": {"tcp": "127.0.0.1:1"}, "units": [{"name": "a", "unit": 248}]})", "address 248"},
      {R"({"line": {"tcp": "127.0.0.1:1"}, "units": [{"name": "a", "unit": 3}, {"name": "b", "unit": 3}]})",
       "another unit's"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    dir.Write("site.json", text);
    const HubhostResult r = RunHubhost({"--site", "site.json", "pass"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  dir.Write("site.json", R"({"units": [{"name": "a"}]})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--site", "site.json", "--slave", "2"},
        std::vector<std::string>{"--site", "site.json", "--pause", "11"},
        std::vector<std::string>{"--site", "site.json", "--metrics", "127.0.0.1"},
        // "" would switch off the site file's address and serve nothing.
        std::vector<std::string>{"--site", "site.json", "--metrics", ""},
        std::vector<std::string>{"--metrics", "", "pass"},
        std::vector<std::string>{"--site", "site.json", "sleep=1@a"},
        std::vector<std::string>{"--site", "site.json", "show@b"},
        // A mistyped unit is no part of the command's text.
        std::vector<std::string>{"--site", "site.json", R"(control=310:{"SetValue":1}@b)"}}) {
    EXPECT_EQ(RunHubhost(args).status, 2) << args.back();
  }
}

// A capability's member given as null is a member of the wrong type, as
// the core's are ("name": null), not a member left out; and a bad member is
// refused though the command line gives the option in its place, as the
// file's "mqtt" members are: the file is wrong whoever wins.
TEST_F(Hubhost, ACapabilitysBadSiteMemberIsRefusedWhenNullOrOverridden) {
  const std::vector<std::pair<std::string, std::string>> nulls = {
      {R"("metrics": null)", "site.json: metrics: expected a string"},
      {R"("mqtt": {"url": null})", "site.json: mqtt.url: expected a string"},
      {R"("mqtt": {"url": "mqtt://127.0.0.1:1", "qos": null})",
       "site.json: mqtt.qos: expected a whole number"},
      {R"("mqtt": {"commands": null})", "site.json: mqtt.commands: expected true or false"},
      {R"("mqtt": {"discovery_prefix": null})",
       "site.json: mqtt.discovery_prefix: expected a string"},
  };
  const std::vector<std::string> overridden = {"--metrics", "127.0.0.1:0"};
  struct Case {
    std::string member;
    std::vector<std::string> options;
    std::string reason;
  };
  std::vector<Case> cases;
  for (const auto& [member, reason] : nulls) cases.push_back({member, {}, reason});
  cases.push_back({R"("metrics": "nowhere")", overridden, "site.json: metrics expects ADDR:PORT"});
  cases.push_back({R"("metrics": 9464)", overridden, "site.json: metrics: expected a string"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    dir.Write("site.json", R"({"units": [{"name": "a"}], )" + c.member + "}");
    std::vector<std::string> args = {"--site", "site.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("pass");
    const HubhostResult r = RunHubhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The export's options are refused at the start, naming the option, rather
// than wrapped, sent to a broker that refuses them, or left to the TLS
// library to call invalid once connecting.
TEST_F(Hubhost, BadMqttOptionsStopBeforeAnythingRuns) {
  dir.Write("folder/placeholder", "");
  const std::vector<std::pair<std::vector<std::string>, std::string>> options = {
      {{"--mqtt-queue", "-1"}, "--mqtt-queue must be 0 to 10000000"},
      {{"--mqtt-queue", "99999999999999"}, "--mqtt-queue must be 0 to 10000000"},
      {{"--mqtt-prefix", "$SYS"}, "--mqtt-prefix may not start with '$'"},
      {{"--mqtt-prefix", "$share/tavik"}, "--mqtt-prefix may not start with '$'"},
      {{"--mqtt-discovery-prefix", "$SYS"}, "--mqtt-discovery-prefix may not start with '$'"},
      {{"--mqtt-ca", "missing.pem"}, "--mqtt-ca missing.pem: cannot be read"},
      {{"--mqtt-ca", "folder"}, "--mqtt-ca folder: is a folder"},
      {{"--mqtt-credentials", "folder"}, "--mqtt-credentials folder: is a folder"},
  };
  for (const auto& [given, reason] : options) {
    SCOPED_TRACE(given.back());
    std::vector<std::string> args = {"--mqtt", "mqtt://127.0.0.1:1"};
    args.insert(args.end(), given.begin(), given.end());
    args.push_back("pass");
    const HubhostResult r = RunHubhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  const std::vector<std::pair<std::string, std::string>> members = {
      {R"("queue": -1)", "mqtt.queue"},
      {R"("prefix": "$SYS")", "may not start with '$'"},
      {R"("ca": "missing.pem")", "missing.pem: cannot be read"},
      {R"("credentials": "folder")", "folder: is a folder"},
  };
  for (const auto& [member, reason] : members) {
    SCOPED_TRACE(member);
    dir.Write("site.json", R"({"units": [{"name": "a"}], "mqtt": {"url": "mqtt://127.0.0.1:1", )" + member +
                               "}}");
    const HubhostResult r = RunHubhost({"--site", "site.json", "pass"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}
