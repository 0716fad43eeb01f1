#include "export/state/ExportPayloads.h"

#include <cstdlib>
#include <ctime>

#include <json/writer.h>

#include "core/seams/NumberText.h"

namespace {

// The plug-in's own time stamp of the snapshot, rewritten at each second.
constexpr const char* kSnapshotTimeLabel = "更新时间";

// The unit's values are single-precision numbers widened to double: each is
// written as `show` writes it (22.6, not 22.600000381469727). 15 significant
// digits write such a shortened number back as its text.
void ShortenReals(Json::Value& value) {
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
  builder["precision"] = 15;
  return Json::writeString(builder, value);
}

namespace {

Json::Value WithTime(const Json::Value& snapshot, std::int64_t timeMs) {
  Json::Value payload = snapshot.isObject() ? snapshot : Json::Value(Json::objectValue);
  payload["time"] = UtcTimeText(timeMs);
  return payload;
}

}  // namespace

std::string StatePayload(const Json::Value& snapshot, std::int64_t timeMs, unsigned long seq) {
  Json::Value payload = WithTime(snapshot, timeMs);
  payload["seq"] = Json::UInt64(seq);
  return PayloadText(payload);
}

std::string HistoryPayload(const Json::Value& snapshot, std::int64_t timeMs, std::int64_t record) {
  Json::Value payload = WithTime(snapshot, timeMs);
  payload["record"] = Json::Int64(record);
  return PayloadText(payload);
}

std::string AlarmsPayload(const std::vector<std::string>& standing, std::int64_t timeMs) {
  Json::Value payload(Json::objectValue);
  payload["time"] = UtcTimeText(timeMs);
  payload["standing"] = Json::Value(Json::arrayValue);
  for (const std::string& label : standing) payload["standing"].append(label);
  return PayloadText(payload);
}

bool SameValues(const Json::Value& snapshot, const Json::Value& other) {
  if (!snapshot.isObject() || !other.isObject()) return snapshot == other;
  Json::Value left = snapshot;
  Json::Value right = other;
  left.removeMember(kSnapshotTimeLabel);
  right.removeMember(kSnapshotTimeLabel);
  return left == right;
}
