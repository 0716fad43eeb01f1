#include "TrendChart.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

#include <json/value.h>

#include "RecordDecoder.h"

namespace {

constexpr int kCommandNotFound = 127;
constexpr std::int64_t kLoneRecordSpanMs = 60 * 1000;
const char kAlarmColour[] = "#f4c7c3";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A gnuplot string that is taken as it is: single quotes, each one inside
// doubled. A control character (a line break above all) would end the
// command and start another, so a text with one is refused.
std::string GnuplotText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (HasControlCharacter(std::string(1, c))) {
      throw std::runtime_error("a control character in \"" + text + "\"");
    }
    quoted += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return quoted + "'";
}

// A label's value in a snapshot: a number, or true and false as 1 and 0.
bool NumberOf(const Json::Value& value, double& number) {
  if (value.isBool()) {
    number = value.asBool() ? 1 : 0;
    return true;
  }
  if (!value.isNumeric()) return false;
  number = value.asDouble();
  return true;
}

const Json::Value* Member(const Json::Value& snapshot, const std::string& label) {
  if (const Json::Value* direct = snapshot.find(label.data(), label.data() + label.size())) {
    return direct;
  }
  // A member of an object member, named as in the CSV ("AlertArray.火灾告警").
  const auto dot = label.find('.');
  if (dot == std::string::npos) return nullptr;
  const Json::Value* outer = snapshot.find(label.data(), label.data() + dot);
  if (outer == nullptr || !outer->isObject()) return nullptr;
  return outer->find(label.data() + dot + 1, label.data() + label.size());
}

// The step between two records above which the line breaks: three times
// the usual step (the median), so that a stop of hubhost or a lost unit
// shows as a gap, and the jitter of the passes does not.
std::int64_t GapMs(const std::vector<TrendRow>& rows) {
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < rows.size(); ++i) steps.push_back(rows[i].timeMs - rows[i - 1].timeMs);
  if (steps.size() < 2) return std::numeric_limits<std::int64_t>::max();
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  return std::max<std::int64_t>(3 * steps[steps.size() / 2], 1000);
}

bool HasNonAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

}  // namespace

void CheckPngFont(const std::vector<std::string>& labels, const std::string& outPath) {
  if (!EndsWith(outPath, ".png")) return;
  bool chinese = false;
  for (const std::string& label : labels) chinese = chinese || HasNonAscii(label);
  if (!chinese) return;
  // fontconfig's own list, as cairo sees it; without fc-list nothing can
  // be told, and the chart is drawn.
  FILE* list = popen("fc-list :lang=zh file 2>/dev/null", "r");
  if (list == nullptr) return;
  char line[256];
  const bool found = std::fgets(line, sizeof line, list) != nullptr;
  const int status = pclose(list);
  if (found || !WIFEXITED(status) || WEXITSTATUS(status) == kCommandNotFound) return;
  throw std::runtime_error(
      "no Chinese font for the PNG's labels: install fonts-wqy-microhei or fonts-noto-cjk, or "
      "draw an SVG, which leaves the font to its viewer");
}

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string TrendTerminal(const std::string& outPath) {
  if (EndsWith(outPath, ".svg")) {
    return "svg size 960,480 dynamic noenhanced font 'sans,11' background rgb 'white'";
  }
  if (EndsWith(outPath, ".png")) {
    return "pngcairo size 960,480 noenhanced font 'sans,10' background rgb 'white'";
  }
  throw std::invalid_argument("\"" + outPath + "\": a chart is a .svg or .png file");
}

std::vector<TrendRow> CollectTrend(DecodedRange& records, const std::vector<std::string>& labels) {
  std::vector<TrendRow> rows;
  records.ForEach([&](const HistoryRecord& record, const Json::Value& snapshot) {
    TrendRow row;
    row.timeMs = record.timeMs;
    row.alarmStanding = AnyAlarmStanding(snapshot);
    for (const std::string& label : labels) {
      const Json::Value* member = Member(snapshot, label);
      double number = std::numeric_limits<double>::quiet_NaN();
      if (rows.empty()) {
        if (member == nullptr) throw std::runtime_error("the snapshot has no point \"" + label + "\"");
        if (!NumberOf(*member, number)) {
          throw std::runtime_error("the snapshot's \"" + label + "\" is not a number");
        }
      } else if (member != nullptr) {
        NumberOf(*member, number);
      }
      row.values.push_back(number);
    }
    rows.push_back(std::move(row));
  });
  if (rows.empty()) throw std::runtime_error("no record of " + records.Unit() + " in the range");
  return rows;
}

std::string TrendScript(const std::vector<std::string>& labels,
                        const std::vector<TrendRow>& rows, const std::string& outPath) {
  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set terminal " << TrendTerminal(outPath) << "\n"
         << "set output " << GnuplotText(outPath) << "\n"
         << "set xdata time\n"
         << "set timefmt '%Y-%m-%dT%H:%M:%S'\n";
  const bool severalDays =
      !rows.empty() && rows.back().timeMs - rows.front().timeMs > 24LL * 3600 * 1000;
  script << "set format x " << (severalDays ? "\"%m-%d\\n%H:%M\"" : "'%H:%M:%S'") << "\n"
         << "set xlabel 'local time'\n"
         << "set grid\n"
         << "set key outside right top\n"
         // A line at the top or bottom of its range stays off the border.
         << "set offsets graph 0, graph 0, graph 0.05, graph 0.05\n"
         << "set style fill solid 0.5 noborder\n";

  if (rows.size() == 1) {
    // One record: a point in the middle of two minutes of axis.
    script << "set xrange ['" << LocalTimeText(rows[0].timeMs - kLoneRecordSpanMs) << "':'"
           << LocalTimeText(rows[0].timeMs + kLoneRecordSpanMs) << "']\n";
  }
  const std::int64_t gapMs = GapMs(rows);
  script << "$data << EOD\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TrendRow& row = rows[i];
    // An empty line breaks gnuplot's line: no line across a gap.
    if (i > 0 && row.timeMs - rows[i - 1].timeMs > gapMs) script << "\n";
    script << LocalTimeText(row.timeMs);
    for (double value : row.values) {
      char text[32];
      std::snprintf(text, sizeof text, " %.9g", value);
      script << (value == value ? text : " NaN");
    }
    script << "\n";
  }
  script << "EOD\n";

  // The alarm spans, each from a record with an alarm standing to the next
  // record after the last such record in a row.
  bool anyAlarm = false;
  for (std::size_t i = 0; i < rows.size();) {
    if (!rows[i].alarmStanding) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < rows.size() && rows[i].alarmStanding) ++i;
    const std::int64_t endMs = rows[i < rows.size() ? i : rows.size() - 1].timeMs;
    script << "set object rect from '" << LocalTimeText(rows[first].timeMs) << "', graph 0 to '"
           << LocalTimeText(endMs) << "', graph 1 behind fillcolor rgb '" << kAlarmColour
           << "' fillstyle solid 0.5 noborder\n";
    anyAlarm = true;
  }

  script << "plot ";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    script << (i ? ", " : "") << "$data using 1:" << i + 2
           << (rows.size() == 1 ? " with points pointtype 7 pointsize 1.5" : " with lines linewidth 2")
           << " title " << GnuplotText(labels[i]);
  }
  if (anyAlarm) {
    script << ", NaN with boxes fillcolor rgb '" << kAlarmColour << "' title 'alarm standing'";
  }
  script << "\n";
  return script.str();
}

void DrawTrend(const std::string& script) {
  // gnuplot that stops early must not take hubhost with it.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // Its own output goes nowhere: a gnuplot that cannot open the chart's
  // file plots to standard output, which is hubhost's. The script is a file
  // to it: gnuplot reads its standard input a byte at a time, a file by the
  // buffer (a week of data, 10 MB: a second or so instead of half a minute).
  FILE* pipe = popen("gnuplot /dev/stdin >/dev/null", "w");
  if (pipe == nullptr) {
    std::signal(SIGPIPE, previous);
    throw std::runtime_error("cannot start gnuplot");
  }
  std::fwrite(script.data(), 1, script.size(), pipe);
  const int status = pclose(pipe);
  std::signal(SIGPIPE, previous);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCommandNotFound) {
    throw std::runtime_error("gnuplot not found (Debian's gnuplot-nox draws the charts)");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("gnuplot failed");
}
