/*
 * Writes decoded records as CSV, one row each, with the local time first. The first record's
 * members fix the header and the column order for the whole output, and later rows are fitted to
 * them. Cell turns a value into field text, and Quoted protects text that holds separators, quotes
 * or line ends.
 */
#include "HistoryCsv.h"

#include <algorithm>
#include <map>
#include <vector>

#include <json/writer.h>

#include "RecordDecoder.h"

namespace {

std::string Quoted(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Inner quotes are doubled: 5" pipe becomes "5"" pipe".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Cell(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "";
    case Json::stringValue: return Quoted(value.asString());
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::intValue: return Json::valueToString(value.asLargestInt());
    case Json::uintValue: return Json::valueToString(value.asLargestUInt());
    case Json::realValue: return Json::valueToString(value.asDouble());
    default: {
      // Not a flat value: its JSON text.
      Json::StreamWriterBuilder builder;
      // Empty indentation keeps the JSON on one line, and emitUTF8 leaves non-ASCII text as it is
      // instead of escaping it.
      builder["indentation"] = "";
      builder["emitUTF8"] = true;
      return Quoted(Json::writeString(builder, value));
    }
  }
}

}  // namespace

std::size_t WriteHistoryCsv(DecodedRange& records, std::ostream& out) {
  std::vector<std::string> columns;
  std::size_t rows = 0;
  records.ForEach([&](const HistoryRecord& record, const Json::Value& snapshot) {
    const auto members = FlatMembers(snapshot);
    // rows is raised only after a row is written, so this runs for the first record alone. With no
    // records nothing is written, not even a header, and 0 is returned.
    if (rows == 0) {
      out << "time";
      for (const auto& [name, value] : members) {
        columns.push_back(name);
        out << ',' << Quoted(name);
      }
      out << "\r\n";
    }
    out << LocalTimeText(record.timeMs);
    // The same names in the same order: values can go out by position, without building a map.
    if (members.size() == columns.size() &&
        std::equal(members.begin(), members.end(), columns.begin(),
                   [](const auto& member, const std::string& name) { return member.first == name; })) {
      for (const auto& member : members) out << ',' << Cell(member.second);
    } else {
      // A snapshot shaped otherwise than the first: each value under its name.
      const std::map<std::string, Json::Value> byName(members.begin(), members.end());
      // The header decides the fields: with columns a and b, a snapshot of b=2 and c=3 gives an
      // empty field, then 2, and c is not written.
      for (const std::string& name : columns) {
        const auto found = byName.find(name);
        out << ',' << (found != byName.end() ? Cell(found->second) : "");
      }
    }
    out << "\r\n";
    ++rows;
  });
  return rows;
}
