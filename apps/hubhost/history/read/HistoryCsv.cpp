#include "history/read/HistoryCsv.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include <json/writer.h>

#include "core/plugin/RecordDecoder.h"

namespace {

std::string Quoted(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Cell(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "";
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      return Quoted(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    }
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::intValue: return Json::valueToString(value.asLargestInt());
    case Json::uintValue: return Json::valueToString(value.asLargestUInt());
    case Json::realValue: return Json::valueToString(value.asDouble());
    default: {
      // Not a flat value: its JSON text.
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      builder["emitUTF8"] = true;
      return Quoted(Json::writeString(builder, value));
    }
  }
}

// Whether a value's cell is that of `before`: the same type and value, a
// real number the same to the bit (0.0 and -0.0 are written apart). An
// array or an object is always written anew.
bool SameCell(const Json::Value& value, const Json::Value& before) {
  if (value.type() != before.type()) return false;
  switch (value.type()) {
    case Json::realValue: {
      const double a = value.asDouble();
      const double b = before.asDouble();
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case Json::arrayValue:
    case Json::objectValue: return false;
    default: return value == before;
  }
}

// A column with its last cell. A record differs from the one before it in
// a few values: a value as the column's last is not converted again.
struct Column {
  std::string name;
  Json::Value last;
  std::string cell;
  bool written = false;
};

void AppendCell(std::string& row, Column& column, const Json::Value& value) {
  if (!column.written || !SameCell(value, column.last)) {
    column.cell = Cell(value);
    column.last = value;
    column.written = true;
  }
  row += column.cell;
}

}  // namespace

std::size_t WriteHistoryCsv(DecodedRange& records, std::ostream& out) {
  std::vector<Column> columns;
  std::vector<FlatMember> members;
  std::string row;
  std::size_t rows = 0;
  records.ForEach([&](const HistoryRecord& record, const Json::Value& snapshot) {
    FlatMembers(snapshot, members);
    if (rows == 0) {
      row = "time,clock";
      for (const FlatMember& member : members) {
        columns.push_back({member.Name(), {}, {}, false});
        row += ',';
        row += Quoted(columns.back().name);
      }
      row += "\r\n";
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    row = LocalTimeText(record.timeMs);
    row += ',';
    row += ClockMarksText(record.clock);
    if (members.size() == columns.size() &&
        std::equal(members.begin(), members.end(), columns.begin(),
                   [](const FlatMember& member, const Column& column) { return member.HasName(column.name); })) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        row += ',';
        AppendCell(row, columns[i], *members[i].value);
      }
    } else {
      // A snapshot shaped otherwise than the first: each value under its name.
      std::map<std::string, const Json::Value*> byName;
      for (const FlatMember& member : members) byName.emplace(member.Name(), member.value);
      for (Column& column : columns) {
        row += ',';
        const auto found = byName.find(column.name);
        if (found != byName.end()) AppendCell(row, column, *found->second);
      }
    }
    row += "\r\n";
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
    ++rows;
  });
  return rows;
}
