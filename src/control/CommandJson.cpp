#include "control/CommandJson.h"

#include <exception>

#include <json/reader.h>

namespace {

bool HasTextForm(const Json::Value& value) { return !value.isArray() && !value.isObject(); }

}  // namespace

bool ParseCommand(const char* text, int length, Json::Value& command) {
  if (text == nullptr || length < 0) return false;
  // The lenient reader of the JSON library is the command format's reader.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
  try {
    if (!reader.parse(text, text + length, command, false)) return false;
  } catch (const std::exception&) {
    // The reader throws where it gives up (nesting past its depth limit)
    // instead of reporting a failure: that text is not a command either.
    return false;
  }
#pragma GCC diagnostic pop
  return command.isObject() && HasTextForm(command["signal_id"]) &&
         HasTextForm(command["SetValue"]);
}
