/*
 * Turns the units' state into styled lines of text, and keys into changes of the opened unit, the
 * filter and the scroll. Render lays out the opened unit's members first, because UnitPane needs
 * their count to share the height between the units above and the members below. It also stores
 * that count and the page size, and ScrollBy works from them at the next key, so scrolling follows
 * the screen last drawn.
 */
#include "views/WatchView.h"

#include <algorithm>

#include "views/DisplayWidth.h"
#include "core/seams/NumberText.h"
#include "views/SnapshotView.h"

namespace {

constexpr const char* kKeys = "Tab next unit  / filter  arrows PgUp PgDn scroll  q quit";

double SecondsBetween(WatchView::Clock::time_point from, WatchView::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string AgeText(double seconds) {
  return FixedText(seconds, seconds < 10 ? 1 : 0) + " s";
}

// Items joined by two spaces into lines of at most `width` columns, each
// line starting with `indent`.
std::vector<std::string> Wrap(const std::vector<std::string>& items, const std::string& indent,
                              int width) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& item : items) {
    // The indent is already part of `line`, and the 2 is the gap before the next item. An item too
    // wide for any line still gets one of its own.
    if (!line.empty() && DisplayWidth(line) + 2 + DisplayWidth(item) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? indent : "  ") + item;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// The labels double as keys into the snapshot, so they must match its member names byte for byte;
// one that is missing there is left out of the unit's lines.
const std::vector<std::string>& WatchKeyPoints::Values() {
  static const std::vector<std::string> labels = {"回风温度", "回风湿度", "送风温度",
                                                  "送风湿度", "设定温度", "设定湿度",
                                                  "系统开关状态", "实际控制方式"};
  return labels;
}

const std::vector<std::string>& WatchKeyPoints::Modes() {
  static const std::vector<std::string> labels = {"制冷模式", "制热模式", "加湿模式", "除湿模式",
                                                  "送风模式"};
  return labels;
}

WatchView::WatchView(std::vector<Unit> units, bool backoff, std::string footer)
    : units_(std::move(units)), backoff_(backoff), footer_(std::move(footer)) {}

// An index past the end keeps the opened unit, but the scroll goes back to the top either way.
void WatchView::Select(std::size_t unit) {
  if (unit < units_.size()) selected_ = unit;
  scroll_ = 0;
}

void WatchView::ScrollBy(long lines) {
  // With 40 member lines and a page of 7 the scroll stops at 33, where the last page is full.
  // Before the first render the upper bound is 0.
  scroll_ = std::clamp(scroll_ + lines, 0L, std::max(0L, memberLines_ - page_));
}

bool WatchView::Handle(const Key& key) {
  // While the filter is typed, text keys belong to it: `q` and `/` are added as characters and do
  // not quit or start over.
  if (typingFilter_) {
    switch (key.kind) {
      case Key::Text: filter_ += key.text; break;
      case Key::Erase:
        // Drops the last character: its continuation bytes and its lead.
        while (!filter_.empty() && (static_cast<unsigned char>(filter_.back()) & 0xC0) == 0x80) {
          filter_.pop_back();
        }
        // For a three-byte character the loop took two continuation bytes, and this takes the lead
        // byte.
        if (!filter_.empty()) filter_.pop_back();
        break;
      case Key::Enter: typingFilter_ = false; break;
      case Key::Escape:
        filter_.clear();
        typingFilter_ = false;
        break;
      default: return true;  // the filter and the scroll stay
    }
    // A changed filter gives other member lines, so the old position means nothing.
    scroll_ = 0;
    return true;
  }
  switch (key.kind) {
    case Key::Text:
      if (key.text == "q") return false;
      if (key.text == "/") {
        typingFilter_ = true;
        scroll_ = 0;
      }
      break;
    case Key::Next: Select((selected_ + 1) % units_.size()); break;
    // The size is added before the 1 is taken off because the index is unsigned: from unit 0 of 3,
    // (0 + 3 - 1) % 3 opens unit 2.
    case Key::Previous: Select((selected_ + units_.size() - 1) % units_.size()); break;
    case Key::Up: ScrollBy(-1); break;
    case Key::Down: ScrollBy(1); break;
    case Key::PageUp: ScrollBy(-page_); break;
    case Key::PageDown: ScrollBy(page_); break;
    case Key::Home: scroll_ = 0; break;
    // Deliberately too far: ScrollBy clamps it to the last full page.
    case Key::End: ScrollBy(memberLines_); break;
    case Key::Escape:
      filter_.clear();
      scroll_ = 0;
      break;
    case Key::Enter:
    case Key::Erase:
    case Key::Resize: break;
  }
  return true;
}

std::vector<WatchView::Line> WatchView::UnitLines(const Unit& unit, bool selected, int width,
                                                  Clock::time_point now) const {
  std::string header = (selected ? "> " : "  ") + unit.name + "  unit " +
                       std::to_string(unit.address) + "  ";
  if (unit.online) {
    header += unit.lastFailed ? "online, last pass failed: " + unit.reason : "online";
  } else if (backoff_) {
    header += "backed off: " + unit.reason;
    // Once the time has passed, the wait is left out rather than shown as negative.
    if (unit.notBefore > now) header += ", next try in " + AgeText(SecondsBetween(now, unit.notBefore));
  } else {
    header += "lost: " + unit.reason;
  }
  header += unit.hasCompleted ? "  last pass " + AgeText(SecondsBetween(unit.lastCompleted, now)) + " ago"
                              : "  no pass completed";
  const LinkStats& s = unit.stats;
  header += "  req " + std::to_string(s.requests) + " rep " + std::to_string(s.replies) +
            " timeouts " + std::to_string(s.timeouts) + " crc " + std::to_string(s.crcErrors) +
            " exc " + std::to_string(s.exceptions) + " bad " + std::to_string(s.badReplies);
  // The header is there for any unit, and UnitPane counts on it when it folds a unit to one line.
  // Lost wins over Selected, so an opened unit that is lost is told by its `>` mark.
  std::vector<Line> lines{{header, !unit.online ? Line::Lost : selected ? Line::Selected : Line::Plain}};
  if (!unit.snapshot.isObject()) return lines;

  std::vector<std::string> alarms;
  for (const MemberCell& cell : CellsOf(unit.snapshot).standing) alarms.push_back("! " + cell.label);
  for (const std::string& text : Wrap(alarms, "    ", width)) lines.push_back({text, Line::Alarm});
  std::vector<std::string> points;
  for (const std::string& label : WatchKeyPoints::Values()) {
    if (unit.snapshot.isMember(label)) points.push_back(label + " " + ValueText(unit.snapshot[label]));
  }
  for (const std::string& label : WatchKeyPoints::Modes()) {
    // A mode missing from the snapshot reads as null, which does not equal 1, so no isMember check
    // is needed.
    if (unit.snapshot[label] == 1) points.push_back(label);
  }
  for (const std::string& text : Wrap(points, "    ", width)) lines.push_back({text, Line::Plain});
  return lines;
}

std::vector<WatchView::Line> WatchView::UnitPane(int width, int height, long memberLines,
                                                 Clock::time_point now) const {
  // The title, the rule and the footer take a line each; the members keep
  // a third of the rest, so that the opened unit's members always show.
  const long rest = std::max(0L, static_cast<long>(height) - 3);
  // At height 24, rest is 21 and a third is 7: 40 member lines leave the units 14 lines, while 3
  // member lines leave them 18. On a very low screen this can fall below 0.
  const long budget = rest - std::min(memberLines, std::max(2L, rest / 3));
  std::vector<std::vector<Line>> full;
  long total = 0;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    full.push_back(UnitLines(units_[i], i == selected_, width, now));
    total += static_cast<long>(full.back().size());
  }
  if (total > budget) {
    // Folded: the other units by their header alone, the opened one whole
    // as far as it fits.
    for (std::size_t i = 0; i < full.size(); ++i) {
      if (i != selected_) full[i].resize(1);
    }
    const long others = static_cast<long>(full.size()) - 1;
    // With a budget of 14 and 5 units, the other headers take 4 and the opened unit keeps up to 10
    // lines. The lower bound of 1 saves its header when the budget is used up.
    full[selected_].resize(static_cast<std::size_t>(
        std::clamp(budget - others, 1L, static_cast<long>(full[selected_].size()))));
  }
  // The units around the opened one, as many as fit: the list scrolls.
  std::size_t first = selected_;
  std::size_t last = selected_ + 1;
  long used = static_cast<long>(full[selected_].size());
  // Each round tries one unit below, then one above, until neither fits. With 20 folded units, a
  // budget of 14 and unit 10 opened, units 4 to 17 are shown.
  for (bool grew = true; grew;) {
    grew = false;
    if (last < full.size() && used + static_cast<long>(full[last].size()) <= budget) {
      used += static_cast<long>(full[last++].size());
      grew = true;
    }
    if (first > 0 && used + static_cast<long>(full[first - 1].size()) <= budget) {
      used += static_cast<long>(full[--first].size());
      grew = true;
    }
  }
  std::vector<Line> pane;
  for (std::size_t i = first; i < last; ++i) {
    for (Line& line : full[i]) pane.push_back(std::move(line));
  }
  return pane;
}

std::vector<std::string> WatchView::MemberLines(int width) const {
  const Unit& unit = units_[selected_];
  if (!unit.snapshot.isObject()) return {"  no snapshot yet"};
  SnapshotCells cells = CellsOf(unit.snapshot, filter_);
  // Standing alarms go ahead of the other members, so they are at the top of the unscrolled list.
  cells.standing.insert(cells.standing.end(), cells.others.begin(), cells.others.end());
  if (cells.standing.empty()) return {"  no member's label contains \"" + filter_ + "\""};
  return ColumnLines(cells.standing, width);
}

std::vector<WatchView::Line> WatchView::Render(int width, int height, Clock::time_point now) {
  std::vector<Line> screen;
  screen.push_back({"hubhost watch  " + std::to_string(units_.size()) + " units  round " +
                        std::to_string(rounds_) + "  " + kKeys,
                    Line::Title});
  const std::vector<std::string> members = MemberLines(width);
  for (Line& line : UnitPane(width, height, static_cast<long>(members.size()), now)) {
    screen.push_back(std::move(line));
  }
  memberLines_ = static_cast<long>(members.size());
  // The rule above the members and the footer below them take a line each.
  page_ = std::max(1L, static_cast<long>(height) - static_cast<long>(screen.size()) - 2);
  // The filter, the snapshot or the terminal's height may have changed since the scroll was set,
  // so it is brought back into range before any line is picked.
  scroll_ = std::clamp(scroll_, 0L, std::max(0L, memberLines_ - page_));
  const long last = std::min(memberLines_, scroll_ + page_);
  std::string rule = "-- " + units_[selected_].name + ": every member";
  if (!filter_.empty()) rule += ", label contains \"" + filter_ + "\"";
  // Counted from 1 for the reader: scroll 33 with a page of 7 and 40 lines reads "34-40 of 40".
  rule += "  lines " + std::to_string(memberLines_ == 0 ? 0 : scroll_ + 1) + "-" +
          std::to_string(last) + " of " + std::to_string(memberLines_) + " --";
  screen.push_back({rule, Line::Rule});
  for (long i = scroll_; i < last; ++i) screen.push_back({members[static_cast<std::size_t>(i)], Line::Plain});
  while (static_cast<int>(screen.size()) < height - 1) screen.push_back({"", Line::Plain});
  // On a screen too low for everything the bottom lines are cut here, before the footer is added,
  // so the footer or the filter being typed stays visible.
  screen.resize(static_cast<std::size_t>(std::max(0, height - 1)));
  screen.push_back(typingFilter_ ? Line{"/" + filter_, Line::Plain} : Line{footer_, Line::Plain});
  for (Line& line : screen) line.text = ClipToWidth(line.text, width);
  return screen;
}
