#include "history/read/TrendChart.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/value.h>

#include "core/plugin/RecordDecoder.h"

namespace {

constexpr int kCommandNotFound = 127;
constexpr std::int64_t kLoneRecordSpanMs = 60 * 1000;
const char kAlarmColour[] = "#f4c7c3";
const char kClockColour[] = "#b00020";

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

// The last line a file holds, read from its start.
std::string LastLine(FILE* file) {
  std::rewind(file);
  std::string last;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) last = text;
  }
  return last;
}

// Whether a chart file ends as a whole one does: an SVG with "</svg>" (and
// line breaks), a PNG with its IEND chunk.
bool EndsAsItsFormat(const std::string& path) {
  constexpr std::streamoff kTail = 16;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  file.seekg(std::max<std::streamoff>(0, size - kTail));
  const std::string tail((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (EndsWith(path, ".png")) return EndsWith(tail, std::string("IEND\xAE\x42\x60\x82", 8));
  const auto close = tail.rfind("</svg>");
  return close != std::string::npos && tail.find_first_not_of("\n", close + 6) == std::string::npos;
}

// One line of the chart's data: the local time, then each value (NaN where
// the record has none).
// A bucket's band follows: each label's minimum, then each one's maximum.
void WriteDataLine(std::ostream& script, const TrendRow& row) {
  script << LocalTimeText(row.timeMs);
  for (const std::vector<double>* column : {&row.values, &row.mins, &row.maxs}) {
    for (double value : *column) {
      char text[32];
      std::snprintf(text, sizeof text, " %.9g", value);
      script << (value == value ? text : " NaN");
    }
  }
  script << "\n";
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
    row.clock = record.clock;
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

  // All records at one time (one record, or several of one millisecond):
  // points in the middle of two minutes of axis, where gnuplot would
  // otherwise stretch the empty range over months and draw nothing.
  const bool oneTime = !rows.empty() && rows.back().timeMs == rows.front().timeMs;
  if (oneTime) {
    script << "set xrange ['" << LocalTimeText(rows[0].timeMs - kLoneRecordSpanMs) << "':'"
           << LocalTimeText(rows[0].timeMs + kLoneRecordSpanMs) << "']\n";
  }
  const std::int64_t gapMs = GapMs(rows);
  auto gapBefore = [&](std::size_t i) { return i > 0 && rows[i].timeMs - rows[i - 1].timeMs > gapMs; };
  // A record alone between two gaps is a line of one point, which gnuplot
  // does not draw: those records are drawn again as points.
  std::vector<std::size_t> lone;
  script << "$data << EOD\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // An empty line breaks gnuplot's line: no line across a gap.
    if (gapBefore(i)) script << "\n";
    WriteDataLine(script, rows[i]);
    if ((i == 0 || gapBefore(i)) && (i + 1 == rows.size() || gapBefore(i + 1))) lone.push_back(i);
  }
  script << "EOD\n";
  if (!oneTime && !lone.empty()) {
    script << "$lone << EOD\n";
    for (std::size_t i : lone) WriteDataLine(script, rows[i]);
    script << "EOD\n";
  }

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

  // The rows of an untrusted time, as glyphs on a row under the lines.
  bool anyMark = false;
  for (const TrendRow& row : rows) {
    if (row.clock == 0) continue;
    if (!anyMark) script << "$marks << EOD\n";
    script << LocalTimeText(row.timeMs) << "\n";
    anyMark = true;
  }
  if (anyMark) script << "EOD\nset y2range [0:1]\nunset y2tics\n";

  const bool band = !rows.empty() && rows.front().mins.size() == labels.size();
  const std::size_t n = labels.size();
  script << "plot ";
  if (band) {
    for (std::size_t i = 0; i < n; ++i) {
      script << "$data using 1:" << n + i + 2 << ":" << 2 * n + i + 2
             << " with filledcurves fillcolor lt " << i + 1 << " fillstyle transparent solid 0.25 noborder title "
             << GnuplotText(labels[i] + " min-max") << ", ";
    }
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    script << (i ? ", " : "") << "$data using 1:" << i + 2
           << (oneTime ? " with points pointtype 7 pointsize 1.5" : " with lines linewidth 2")
           << " linecolor " << i + 1
           << " title " << GnuplotText(band ? labels[i] + " mean" : labels[i]);
    if (!oneTime && !lone.empty()) {
      script << ", $lone using 1:" << i + 2 << " with points pointtype 7 pointsize 1 linecolor "
             << i + 1 << " notitle";
    }
  }
  if (anyAlarm) {
    script << ", NaN with boxes fillcolor rgb '" << kAlarmColour << "' title 'alarm standing'";
  }
  if (anyMark) {
    script << ", $marks using 1:(0.03) axes x1y2 with points pointtype 9 pointsize 1 linecolor rgb '"
           << kClockColour << "' title 'clock not trusted'";
  }
  script << "\n";
  return script.str();
}

void DrawTrend(const std::string& script, const std::string& outPath) {
  // gnuplot's messages (its warnings too, "empty y range") go to a file of
  // their own: the last one is the reason when it fails, and none reaches
  // hubhost's standard error. Its standard output goes nowhere: a gnuplot
  // that cannot open the chart's file plots there.
  FILE* messages = std::tmpfile();
  if (messages == nullptr) throw std::runtime_error("cannot start gnuplot: " + std::string(std::strerror(errno)));
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    std::fclose(messages);
    throw std::runtime_error("cannot start gnuplot: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(messages), STDERR_FILENO);
  // The script is a file to gnuplot: it reads its standard input a byte at
  // a time, a file by the buffer (a week of data, 10 MB: a second or so
  // instead of half a minute).
  char name[] = "gnuplot";
  char scriptFile[] = "/dev/stdin";
  char* argv[] = {name, scriptFile, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (spawned != 0) {
    close(input[1]);
    std::fclose(messages);
    if (spawned == ENOENT) throw std::runtime_error("gnuplot not found (Debian's gnuplot-nox draws the charts)");
    throw std::runtime_error("cannot start gnuplot: " + std::string(std::strerror(spawned)));
  }
  // gnuplot that stops early must not take hubhost with it.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (std::size_t written = 0; written < script.size();) {
    const ssize_t n = write(input[1], script.data() + written, script.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // gnuplot ended: its status tells why
    written += static_cast<std::size_t>(n);
  }
  close(input[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::signal(SIGPIPE, previous);
  const std::string reason = LastLine(messages);
  std::fclose(messages);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("gnuplot failed" + (reason.empty() ? "" : ": " + reason));
  }
  // gnuplot ends well even when the disk filled under the chart: a chart
  // that does not end as its format ends was cut short.
  if (!EndsAsItsFormat(outPath)) {
    throw std::runtime_error("cannot write the chart (the disk may be full)");
  }
}
