#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "core/seams/NumberText.h"

// The snapshot as people read it, for `show` and the watch screen: labels
// and values in aligned columns, standing alarms apart and marked. Values
// print as ValueText writes them (core/seams/NumberText.h).

// One member: label, value as text, and a mark.
struct MemberCell {
  enum class Mark { None, Standing, Invalid };
  std::string label;
  std::string value;
  Mark mark = Mark::None;
};

// The members of a snapshot object whose labels contain `filter` (all when
// empty): the standing alarms (set in "AlertArray"); then the rest, the
// unit's values first and the clear alarms after them, each in the
// snapshot's order of labels. "AlertArray" itself is not a member here.
struct SnapshotCells {
  std::vector<MemberCell> standing;
  std::vector<MemberCell> others;
};
SnapshotCells CellsOf(const Json::Value& snapshot, const std::string& filter = "");

// Cells in as many columns as fit in `width` terminal columns, filled down
// then across; one column when `width` is 0. Each cell is its mark ("!" for
// a standing alarm, "?" for "无效值"), its label padded to the widest label
// of its column, and its value. Lines carry no trailing spaces.
std::vector<std::string> ColumnLines(const std::vector<MemberCell>& cells, int width);

// The text of `show` for a snapshot object.
std::string ShowText(const Json::Value& snapshot, int width);

// The width `show` lays out for on file descriptor `fd`: the terminal's
// (its window size, else COLUMNS, else 80), or 0 when it is not a terminal.
int OutputWidth(int fd);
