/*
 * Builds the JSON texts the export publishes and compares snapshots to tell a change from a
 * repeat. Each payload starts from a copy of the snapshot or an empty object, gains its own
 * members, and ends in PayloadText, so one place decides how numbers and labels are written.
 */
#include "export/state/ExportPayloads.h"

#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include <json/writer.h>

#include "core/seams/NumberText.h"
#include "core/seams/StoredRecords.h"

namespace {

// The plug-in's own time stamp of the snapshot, rewritten at each second.
constexpr const char* kSnapshotTimeLabel = "更新时间";

// The unit's values are single-precision numbers widened to double: each is
// written as `show` writes it (22.6, not 22.600000381469727). 15 significant
// digits write such a shortened number back as its text.
void ShortenReals(Json::Value& value) {
  // Only reals are rewritten: integers, strings and booleans stay as they are, and arrays and
  // objects are walked to any depth.
  if (value.type() == Json::realValue) {
    value = std::strtod(SingleText(value.asDouble()).c_str(), nullptr);
  } else if (value.isArray() || value.isObject()) {
    for (Json::Value& member : value) ShortenReals(member);
  }
}

}  // namespace

std::string PayloadText(Json::Value value) {
  ShortenReals(value);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // The writer's default of 17 digits would turn the shortened 22.6 into 22.600000000000001.
  builder["precision"] = 15;
  return Json::writeString(builder, value);
}

namespace {

Json::Value WithTime(const Json::Value& snapshot, std::int64_t timeMs, int clock) {
  // A snapshot that is no object, such as null, still gives a payload with its time. Members set
  // from here on replace a snapshot member of the same name.
  Json::Value payload = snapshot.isObject() ? snapshot : Json::Value(Json::objectValue);
  payload["time"] = UtcTimeText(timeMs);
  if (clock != 0) payload["clock"] = ClockMarksText(clock);
  return payload;
}

}  // namespace

std::string StatePayload(const Json::Value& snapshot, std::int64_t timeMs, unsigned long seq,
                         const Json::Value& record, const std::string& line, int clock) {
  Json::Value payload = WithTime(snapshot, timeMs, clock);
  payload["seq"] = Json::UInt64(seq);
  if (!record.isNull()) payload["record"] = record;
  if (!line.empty()) payload["line"] = line;
  return PayloadText(std::move(payload));
}

std::string PassIdentity(const std::string& unit, std::int64_t timeMs) {
  return unit + "/" + UtcTimeText(timeMs);
}

std::string HistoryPayload(const Json::Value& snapshot, std::int64_t timeMs, std::int64_t record,
                           int clock) {
  Json::Value payload = WithTime(snapshot, timeMs, clock);
  payload["record"] = Json::Int64(record);
  return PayloadText(std::move(payload));
}

std::string AlarmsPayload(const std::vector<std::string>& standing, std::int64_t timeMs) {
  Json::Value payload(Json::objectValue);
  payload["time"] = UtcTimeText(timeMs);
  // Set before the loop so that no standing alarm gives an empty array, not a missing member.
  payload["standing"] = Json::Value(Json::arrayValue);
  for (const std::string& label : standing) payload["standing"].append(label);
  return PayloadText(std::move(payload));
}

bool SameValues(const Json::Value& snapshot, const Json::Value& other) {
  if (!snapshot.isObject() || !other.isObject()) return snapshot == other;
  // Member by member, in place: this runs after every pass.
  const auto hasLabel = [](const Json::Value& value) { return value.isMember(kSnapshotTimeLabel); };
  // The label is left out of the count, so a snapshot of 6 members with it and one of 5 without it
  // can still be equal.
  const auto size = [&](const Json::Value& value) { return value.size() - (hasLabel(value) ? 1 : 0); };
  if (size(snapshot) != size(other)) return false;
  // With equal counts, finding each member of one in the other is enough; no walk the other way is
  // needed.
  for (auto member = snapshot.begin(), end = snapshot.end(); member != end; ++member) {
    const char* nameEnd = nullptr;
    const char* name = member.memberName(&nameEnd);
    if (std::string_view(name, static_cast<std::size_t>(nameEnd - name)) == kSnapshotTimeLabel) continue;
    const Json::Value* found = other.find(name, nameEnd);
    if (found == nullptr || !(*found == *member)) return false;
  }
  return true;
}
