// How hubhost lays a snapshot out for people (`show` and the watch screen),
// against small snapshots: the precision of values, the columns aligned by
// display width with Chinese labels, the alarm block, and the watch view's
// unit headers and keys.
#include <gtest/gtest.h>
#include <json/reader.h>

#include "views/DisplayWidth.h"
#include "views/SnapshotView.h"
#include "views/WatchView.h"

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

// Five values, one of them "无效值", one clear alarm and one standing.
const char* const kSnapshot = R"({
  "AlertArray": {"火灾告警": false, "过滤网脏堵报警": true},
  "火灾告警": "正常", "过滤网脏堵报警": "告警",
  "回风温度": 24.5, "湿度": 45.0, "temp": 15.199999809265137,
  "总耗电量": 123456, "控制方式": "无效值"})";

std::vector<MemberCell> Cells(const std::string& text, const std::string& filter = "") {
  return CellsOf(Parse(text), filter).others;
}

}  // namespace

TEST(SnapshotView, ValuesPrintWithThePrecisionTheSnapshotCarries) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"80", "80"},                      // an integer: whole
      {"-3", "-3"},
      {"4294967295", "4294967295"},
      {"3600.0", "3600.0"},              // a real: at least one decimal
      {"15.199999809265137", "15.2"},    // tenths in single precision
      {"-0.5", "-0.5"},
      {"8.569999694824219", "8.57"},     // hundredths in single precision
      {"0.05000000074505806", "0.05"},
      {"0.001", "0.001"},                // neither: the digits it needs
      {"\"回风控制\"", "回风控制"},      // a text as it is
      {"\"无效值\"", "无效值"},
      {"true", "true"},
      {"null", "-"},
  };
  for (const auto& [json, text] : cases) {
    EXPECT_EQ(ValueText(Parse("[" + json + "]")[0]), text) << json;
  }
}

TEST(SnapshotView, DisplayWidthCountsColumnsNotBytes) {
  EXPECT_EQ(DisplayWidth("temp"), 4);
  EXPECT_EQ(DisplayWidth("回风温度"), 8);  // 12 bytes
  EXPECT_EQ(DisplayWidth("内风机输出%"), 11);
  EXPECT_EQ(DisplayWidth("（预留）"), 8);
  EXPECT_EQ(DisplayWidth("\xff" "a"), 2);  // not UTF-8: a column a byte
  EXPECT_EQ(ClipToWidth("回风温度", 5), "回风");  // never half a character
  EXPECT_EQ(ClipToWidth("ab回", 3), "ab");
  EXPECT_EQ(PadToWidth("湿度", 6), "湿度  ");
}

TEST(SnapshotView, ValuesFirstThenClearAlarmsAndTheStandingOnesApart) {
  const SnapshotCells cells = CellsOf(Parse(kSnapshot));
  ASSERT_EQ(cells.standing.size(), 1u);
  EXPECT_EQ(cells.standing[0].label, "过滤网脏堵报警");
  EXPECT_EQ(cells.standing[0].mark, MemberCell::Mark::Standing);
  std::vector<std::string> labels;
  for (const MemberCell& cell : cells.others) labels.push_back(cell.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"temp", "回风温度", "总耗电量", "控制方式", "湿度",
                                              "火灾告警"}));
  EXPECT_EQ(cells.others[3].mark, MemberCell::Mark::Invalid);
  const std::vector<MemberCell> filtered = Cells(kSnapshot, "温度");
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].label, "回风温度");
  EXPECT_TRUE(CellsOf(Parse(kSnapshot), "温度").standing.empty());
}

// Each column as wide as its own widest label and a value slot of ten
// columns; as many columns as the width holds, filled down then across.
TEST(SnapshotView, ColumnsAlignChineseLabelsByDisplayWidth) {
  const std::vector<std::string> oneColumn = {
      "  temp      15.2",     "  回风温度  24.5", "  总耗电量  123456",
      "? 控制方式  无效值", "  湿度      45.0", "  火灾告警  正常"};
  const std::vector<std::pair<int, std::vector<std::string>>> cases = {
      {0, oneColumn},  // not a terminal
      {46, oneColumn},  // one column short of two
      {47, {"  temp      15.2         ? 控制方式  无效值",
            "  回风温度  24.5           湿度      45.0",
            "  总耗电量  123456         火灾告警  正常"}},
      {72, {"  temp      15.2           总耗电量  123456         湿度      45.0",
            "  回风温度  24.5         ? 控制方式  无效值         火灾告警  正常"}},
  };
  for (const auto& [width, lines] : cases) {
    EXPECT_EQ(ColumnLines(Cells(kSnapshot), width), lines) << "width " << width;
  }
  for (const std::string& line : ColumnLines(Cells(kSnapshot), 72)) {
    EXPECT_LE(DisplayWidth(line), 72) << line;
  }
}

TEST(SnapshotView, ShowPutsTheStandingAlarmsFirst) {
  EXPECT_EQ(ShowText(Parse(kSnapshot), 0),
            "alarms standing: 1\n"
            "! 过滤网脏堵报警  告警\n"
            "members:\n"
            "  temp      15.2\n"
            "  回风温度  24.5\n"
            "  总耗电量  123456\n"
            "? 控制方式  无效值\n"
            "  湿度      45.0\n"
            "  火灾告警  正常\n");
  EXPECT_EQ(ShowText(Parse(R"({"AlertArray": {"火灾告警": false}, "火灾告警": "正常"})"), 80),
            "alarms standing: none\nmembers:\n  火灾告警  正常\n");
}

TEST(WatchView, UnitHeadersSayOnlineOrBackedOffWithTheReason) {
  const auto now = WatchView::Clock::time_point{} + std::chrono::hours(1);
  WatchView::Unit ac1;
  ac1.name = "ac1";
  ac1.hasCompleted = true;
  ac1.lastCompleted = now - std::chrono::milliseconds(1500);
  ac1.stats.requests = 62;
  ac1.stats.replies = 62;
  ac1.snapshot = Parse(kSnapshot);
  ac1.snapshot["制冷模式"] = 1;  // a mode shows by its label when set
  ac1.snapshot["制热模式"] = 0;
  WatchView::Unit ac4;
  ac4.name = "ac4";
  ac4.address = 4;
  ac4.online = false;
  ac4.lastFailed = true;
  ac4.reason = "no reply (timeout)";
  ac4.notBefore = now + std::chrono::seconds(2);
  WatchView view({ac1, ac4}, true, "footer");
  const std::vector<WatchView::Line> screen = view.Render(200, 30, now);
  ASSERT_EQ(screen.size(), 30u);
  EXPECT_EQ(screen[1].text,
            "> ac1  unit 1  online  last pass 1.5 s ago  req 62 rep 62 timeouts 0 crc 0 exc 0 bad 0");
  EXPECT_EQ(screen[2].text, "    ! 过滤网脏堵报警");
  EXPECT_EQ(screen[2].style, WatchView::Line::Alarm);
  EXPECT_EQ(screen[3].text, "    回风温度 24.5  制冷模式");
  EXPECT_EQ(screen[4].text,
            "  ac4  unit 4  backed off: no reply (timeout), next try in 2.0 s  no pass completed"
            "  req 0 rep 0 timeouts 0 crc 0 exc 0 bad 0");
  EXPECT_EQ(screen[4].style, WatchView::Line::Lost);
  EXPECT_EQ(screen.back().text, "footer");
  for (const WatchView::Line& line : view.Render(40, 10, now)) {
    EXPECT_LE(DisplayWidth(line.text), 40) << line.text;
  }
}

TEST(WatchView, KeysSelectFilterScrollAndQuit) {
  // Seven members too wide for two columns in 80: one column of seven lines.
  WatchView::Unit unit;
  unit.name = "ac1";
  for (const char* label : {"p1", "p2", "p3", "p4", "p5", "p6"}) unit.snapshot[label] = std::string(40, 'x');
  unit.snapshot["回风温度"] = 24.5;
  WatchView::Unit other = unit;
  other.name = "ac2";
  WatchView view({unit, other}, true, "footer");
  using Key = WatchView::Key;
  const auto now = WatchView::Clock::now();
  // Height 10: the title, two units of two lines, the rule and the footer
  // leave three lines of members.
  auto rule = [&] {
    for (const WatchView::Line& line : view.Render(80, 10, now)) {
      if (line.style == WatchView::Line::Rule) return line.text;
    }
    return std::string();
  };
  EXPECT_EQ(rule(), "-- ac1: every member  lines 1-3 of 7 --");
  view.Handle({Key::Down, ""});
  view.Handle({Key::Down, ""});
  EXPECT_EQ(rule(), "-- ac1: every member  lines 3-5 of 7 --");
  view.Handle({Key::End, ""});
  view.Handle({Key::Down, ""});  // no further than the last line
  EXPECT_EQ(rule(), "-- ac1: every member  lines 5-7 of 7 --");
  view.Handle({Key::PageUp, ""});
  EXPECT_EQ(rule(), "-- ac1: every member  lines 2-4 of 7 --");
  view.Handle({Key::Next, ""});
  EXPECT_EQ(rule(), "-- ac2: every member  lines 1-3 of 7 --");
  for (const char* typed : {"/", "温", "度", "q"}) EXPECT_TRUE(view.Handle({Key::Text, typed}));
  const std::vector<WatchView::Line> typing = view.Render(80, 10, now);
  EXPECT_EQ(typing[6].text, "  no member's label contains \"温度q\"");
  EXPECT_EQ(typing.back().text, "/温度q");
  view.Handle({Key::Erase, ""});
  view.Handle({Key::Erase, ""});  // a whole character, its three bytes
  view.Handle({Key::Enter, ""});
  EXPECT_EQ(rule(), "-- ac2: every member, label contains \"温\"  lines 1-1 of 1 --");
  EXPECT_EQ(view.Render(80, 10, now).back().text, "footer");
  view.Handle({Key::Escape, ""});
  EXPECT_EQ(rule(), "-- ac2: every member  lines 1-3 of 7 --");
  EXPECT_FALSE(view.Handle({Key::Text, "q"}));
}

// A value that gains a digit (a time of day at ten o'clock, 9.5 at 10.5)
// leaves the layout as it was at the same width.
TEST(SnapshotView, TheLayoutStaysWhileAValueChangesWidth) {
  const auto layout = [](const char* time, const char* value) {
    const std::vector<MemberCell> cells = {{"更新时间", time}, {"回风温度", value}, {"湿度", "45.0"},
                                           {"火灾告警", "正常"}, {"temp", "15.2"}};
    std::vector<std::size_t> widths;
    for (const std::string& line : ColumnLines(cells, 80)) widths.push_back(line.find("湿度"));
    return std::make_pair(ColumnLines(cells, 80).size(), widths);
  };
  EXPECT_EQ(layout("2026-12-16 9:59:59", "9.5"), layout("2026-12-16 10:0:0", "10.5"));
  EXPECT_EQ(layout("2026-1-6 9:5:9", "9.5"), layout("2026-12-16 10:10:10", "10.5"));
}
