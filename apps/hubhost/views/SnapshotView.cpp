/*
 * Turns a snapshot into text for people. ShowText has CellsOf sort the members into standing
 * alarms and the rest, then passes each group to ColumnLines, which lays it out by itself, so the
 * two groups may end up with different numbers of columns. Widths are counted in terminal columns
 * through DisplayWidth, not in bytes, because labels and values may hold Chinese text. OutputWidth
 * supplies the width, where 0 means one column.
 */
#include "views/SnapshotView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <json/writer.h>

#include "views/DisplayWidth.h"
#include "core/seams/NumberText.h"

namespace {

constexpr const char* kAlarms = "AlertArray";
constexpr const char* kInvalid = "无效值";
constexpr int kColumnGap = 3;
constexpr int kDefaultWidth = 80;

char MarkOf(MemberCell::Mark mark) {
  switch (mark) {
    case MemberCell::Mark::Standing: return '!';
    case MemberCell::Mark::Invalid: return '?';
    case MemberCell::Mark::None: break;
  }
  return ' ';
}

void TrimRight(std::string& line) {
  // A line of spaces only gives npos, and npos + 1 wraps to 0, so the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
}

}  // namespace


SnapshotCells CellsOf(const Json::Value& snapshot, const std::string& filter) {
  SnapshotCells cells;
  std::vector<MemberCell> clearAlarms;
  const Json::Value& alarms = snapshot[kAlarms];
  for (const std::string& label : snapshot.getMemberNames()) {
    // An empty filter is found at position 0 of any label, so it keeps them all.
    if (label == kAlarms || label.find(filter) == std::string::npos) continue;
    const Json::Value& value = snapshot[label];
    MemberCell cell{label, ValueText(value), MemberCell::Mark::None};
    if (value.isString() && value.asString() == kInvalid) cell.mark = MemberCell::Mark::Invalid;
    // A label without an alarm entry yields null here, which is not a bool, so the member goes to
    // the plain values.
    const Json::Value& alarm = alarms.isObject() ? alarms[label] : Json::Value::nullSingleton();
    if (alarm.isBool() && alarm.asBool()) {
      // Replaces an Invalid mark set above: a standing alarm shows "!" even when its value is
      // invalid.
      cell.mark = MemberCell::Mark::Standing;
      cells.standing.push_back(std::move(cell));
    } else if (alarm.isBool()) {
      clearAlarms.push_back(std::move(cell));
    } else {
      cells.others.push_back(std::move(cell));
    }
  }
  // A standing alarm without a member of its own still shows.
  if (alarms.isObject()) {
    for (const std::string& label : alarms.getMemberNames()) {
      const Json::Value& alarm = alarms[label];
      // Members of the snapshot were placed by the first loop, so skipping them here avoids
      // listing an alarm twice.
      if (!alarm.isBool() || !alarm.asBool() || snapshot.isMember(label) ||
          label.find(filter) == std::string::npos) {
        continue;
      }
      cells.standing.push_back({label, "告警", MemberCell::Mark::Standing});
    }
  }
  cells.others.insert(cells.others.end(), std::make_move_iterator(clearAlarms.begin()),
                      std::make_move_iterator(clearAlarms.end()));
  return cells;
}

// The width a value is given in the layout: its own, rounded up to a slot
// of ten columns. Values change width as they change (a time of day gains a
// digit, 9.5 becomes 10.5); in slots the layout stays as it is while the
// terminal's width does, but for a value that crosses ten columns.
int ValueSlotWidth(const std::string& value) {
  constexpr int kSlot = 10;
  const int width = DisplayWidth(value);
  // Width 10 gives (10 + 9) / 10 = 1 slot, so 10; width 11 gives 2 slots, so 20. An empty value
  // still takes one slot.
  return std::max(1, (width + kSlot - 1) / kSlot) * kSlot;
}

std::vector<std::string> ColumnLines(const std::vector<MemberCell>& cells, int width) {
  const std::size_t count = cells.size();
  if (count == 0) return {};
  std::vector<int> labelWidths, valueWidths;
  for (const MemberCell& cell : cells) {
    labelWidths.push_back(DisplayWidth(cell.label));
    valueWidths.push_back(ValueSlotWidth(cell.value));
  }
  // The most columns that fit, each as wide as its own widest cell.
  std::size_t rows = count;
  // The fallback is one column holding every cell, used when nothing wider fits, even if its lines
  // are longer than the width.
  std::vector<int> columnLabels{*std::max_element(labelWidths.begin(), labelWidths.end())};
  for (std::size_t columns = count; width > 0 && columns > 1; --columns) {
    const std::size_t tryRows = (count + columns - 1) / columns;
    // With 5 cells, 4 columns need 2 rows, but 2 rows fill only 3 columns, so 4 is skipped and 3
    // is tried next.
    if ((count + tryRows - 1) / tryRows != columns) continue;  // same rows as fewer columns
    std::vector<int> labels(columns, 0);
    int total = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      int value = 0;
      for (std::size_t i = c * tryRows; i < std::min(count, (c + 1) * tryRows); ++i) {
        labels[c] = std::max(labels[c], labelWidths[i]);
        value = std::max(value, valueWidths[i]);
      }
      // Mark and space, label, two spaces, value slot, and a gap before each column but the first.
      total += 2 + labels[c] + 2 + value + (c > 0 ? kColumnGap : 0);
    }
    if (total <= width) {
      rows = tryRows;
      columnLabels = labels;
      break;
    }
  }
  std::vector<int> columnWidths(columnLabels.size(), 0);
  for (std::size_t i = 0; i < count; ++i) {
    // Cells run down a column first: with 2 rows, cell 3 is in column 1, row 1.
    const std::size_t c = i / rows;
    columnWidths[c] = std::max(columnWidths[c], 2 + columnLabels[c] + 2 + valueWidths[i]);
  }
  std::vector<std::string> lines(rows);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t c = i / rows;
    const MemberCell& cell = cells[i];
    std::string text = std::string(1, MarkOf(cell.mark)) + " " +
                       PadToWidth(cell.label, columnLabels[c]) + "  " + cell.value;
    std::string& line = lines[i % rows];
    // Padding to the slot width, not the value's own, makes the next column start at the same
    // place on each line. The last column needs none.
    if (c + 1 < columnLabels.size()) text = PadToWidth(text, columnWidths[c] + kColumnGap);
    line += text;
  }
  for (std::string& line : lines) TrimRight(line);
  return lines;
}

std::string ShowText(const Json::Value& snapshot, int width) {
  const SnapshotCells cells = CellsOf(snapshot);
  std::string text = "alarms standing: ";
  text += cells.standing.empty() ? "none" : std::to_string(cells.standing.size());
  text += "\n";
  for (const std::string& line : ColumnLines(cells.standing, width)) text += line + "\n";
  text += "members:\n";
  for (const std::string& line : ColumnLines(cells.others, width)) text += line + "\n";
  return text;
}

int OutputWidth(int fd) {
  if (!isatty(fd)) return 0;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int given = std::atoi(columns);
    // atoi gives 0 for text that is not a number, which falls through to the default.
    if (given > 0) return given;
  }
  return kDefaultWidth;
}
