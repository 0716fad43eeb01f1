/*
 * Gives a JSON value as text for people: scalars directly, null as "-", and arrays and objects as
 * JSON on one line.
 */
#include "core/seams/NumberText.h"

#include <json/writer.h>

std::string ValueText(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue: return std::to_string(value.asLargestInt());
    case Json::uintValue: return std::to_string(value.asLargestUInt());
    case Json::realValue: return SingleText(value.asDouble());
    case Json::stringValue: return value.asString();
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::nullValue: return "-";
    case Json::arrayValue:
    case Json::objectValue: break;
  }
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;
  return Json::writeString(compact, value);
}
