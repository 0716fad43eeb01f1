/*
 * Turns a payload into a command for the unit or into a refusal with its reason; nothing is sent
 * from here. ParseSetPayload takes off an optional JSON wrapper and hands CODE:TEXT to
 * ControlText, which picks the parser for the code. The climate functions skip both and go
 * straight to Switch or SetPoint, so their commands pass the same checks. CommandRules carries
 * what depends on the unit and the options: the set point ranges and whether raw writes are
 * allowed.
 */
#include "export/commands/CommandPayload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <boost/algorithm/hex.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include "core/plugin/ControlCodes.h"
#include "export/state/SnapshotLabels.h"

namespace {

constexpr int kSetPointCode = control_codes::kSetPoint;
constexpr int kSwitchCode = control_codes::kSwitch;
constexpr int kRawSingleCode = control_codes::kWriteRegister;
constexpr int kRawSeveralCode = control_codes::kWriteRegisters;
constexpr std::size_t kMostRawWords = 123;  // Modbus: registers in one write

// Set points and the switch are accepted for these ids alone. They are kept as text because they
// are compared and sent as text.
const char kSwitchOnId[] = "140800280010";
const char kSwitchOffId[] = "140800300010";
const char kSetTemperatureId[] = "150800310010";
const char kSetHumidityId[] = "150800340010";

// Sets only the error and leaves the command as ParsedCommand creates it.
ParsedCommand Refused(const std::string& error) {
  ParsedCommand parsed;
  parsed.error = error;
  return parsed;
}

// readBack is the snapshot label that belongs to what was written, or empty for a raw write. The
// last member, otherInput, starts empty and is filled by Switch alone.
ParsedCommand Taken(int code, const std::string& input, const std::string& readBack) {
  ParsedCommand parsed;
  parsed.command = UnitCommand{code, std::vector<unsigned char>(input.begin(), input.end()), readBack, {}};
  return parsed;
}

// Strict JSON: one value, nothing after it, no comments.
bool ParseStrict(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  // Strict mode also refuses a repeated member, so {"id": 1, "id": 2} is an error and not a silent
  // choice of one of them. At the top it takes only an object or an array.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

std::string CompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A signal id given as text or as a whole number.
bool SignalIdOf(const Json::Value& value, std::string& id) {
  if (value.isString()) {
    id = value.asString();
    return true;
  }
  // The ids do not fit 32 bits (140800280010 is above 4294967295), hence the 64-bit test. A
  // negative number or one with a fraction is refused.
  if (value.isUInt64()) {
    id = std::to_string(value.asUInt64());
    return true;
  }
  return false;
}

// A finite number, given as a number or as text that is one number.
bool NumberOf(const Json::Value& value, double& number) {
  // Booleans are ruled out explicitly, so true is not read as 1.
  if (value.isNumeric() && !value.isBool()) {
    number = value.asDouble();
  } else if (value.isString()) {
    const std::string text = value.asString();
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    // The whole text must be used: "22.5C" stops at the C and is refused. "nan" and "inf" get past
    // this line and fail the isfinite test at the end.
    if (text.empty() || end != text.c_str() + text.size()) return false;
  } else {
    return false;
  }
  return std::isfinite(number);
}

// Shared by code 310 and the climate topics. The id is checked first because it decides which
// range applies; without a known range nothing is accepted, since the value could not be checked.
ParsedCommand SetPoint(const std::string& signalId, double value, const CommandRules& rules) {
  const bool temperature = signalId == kSetTemperatureId;
  if (!temperature && signalId != kSetHumidityId) {
    return Refused("unknown set point signal id " + signalId + " (" + kSetTemperatureId +
                   " temperature, " + kSetHumidityId + " humidity)");
  }
  const std::optional<SetPointRange>& range = temperature ? rules.temperature : rules.humidity;
  if (!range) return Refused("the unit's set point range is not known yet: no pass has read it");
  // The unit takes tenths; the value is rounded to them, not cut.
  const double tenths = std::round(value * 10) / 10;
  // The rounded value is tested, as it is the one sent: with a maximum of 30, 30.04 becomes 30 and
  // is taken, while 30.06 becomes 30.1 and is refused. Both limits are themselves allowed.
  if (tenths < range->min || tenths > range->max) {
    std::ostringstream error;
    error << "set point " << tenths << " out of the unit's range " << range->min << " to "
          << range->max;
    return Refused(error.str());
  }
  // SetValue goes out as text with one decimal, so 22 is sent as "22.0".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", tenths);
  Json::Value command(Json::objectValue);
  command["signal_id"] = signalId;
  command["SetValue"] = text;
  return Taken(kSetPointCode, CompactText(command),
               temperature ? snapshot_labels::kSetTemperature : snapshot_labels::kSetHumidity);
}

ParsedCommand SetPointText(const std::string& text, const CommandRules& rules) {
  Json::Value command;
  if (!ParseStrict(text, command) || !command.isObject()) {
    return Refused("310 takes a JSON object {\"signal_id\": ..., \"SetValue\": ...}");
  }
  std::string signalId;
  // A missing member reads as null, which SignalIdOf and NumberOf refuse, so absence needs no test
  // of its own. Other members are ignored here, unlike in the wrapper of ParseSetPayload.
  if (!SignalIdOf(command["signal_id"], signalId)) return Refused("310 without a signal_id");
  double value = 0;
  if (!NumberOf(command["SetValue"], value)) return Refused("310 without a finite SetValue");
  return SetPoint(signalId, value, rules);
}

// The switch command: the bare signal id, and the same as JSON.
ParsedCommand Switch(const std::string& signalId, const CommandRules&) {
  if (signalId != kSwitchOnId && signalId != kSwitchOffId) {
    return Refused("unknown switch signal id " + signalId + " (" + kSwitchOnId + " on, " +
                   kSwitchOffId + " off)");
  }
  // Both forms travel with the command: the bare id as its input and {"signal_id":"..."} as
  // otherInput. Taken has set the command, so it can be dereferenced below.
  ParsedCommand parsed = Taken(kSwitchCode, signalId, snapshot_labels::kSwitchSetting);
  Json::Value command(Json::objectValue);
  command["signal_id"] = signalId;
  const std::string json = CompactText(command);
  parsed.command->otherInput.assign(json.begin(), json.end());
  return parsed;
}

// The bare signal id, or {"signal_id": ...}: either is taken in any mode.
ParsedCommand SwitchText(const std::string& text, const CommandRules& rules) {
  // Only the first character decides: text that starts with a space counts as a bare id and is
  // then refused by Switch as unknown.
  if (text.empty() || text.front() != '{') return Switch(text, rules);
  Json::Value command;
  std::string signalId;
  if (!ParseStrict(text, command) || !command.isObject() ||
      !SignalIdOf(command["signal_id"], signalId)) {
    return Refused("320 takes a signal id, bare or as {\"signal_id\": ...}");
  }
  return Switch(signalId, rules);
}

ParsedCommand RawWrite(int code, const std::string& hex, const CommandRules& rules) {
  if (!rules.rawWrites) return Refused("raw register writes are off (--mqtt-raw-writes)");
  std::string bytes;
  try {
    // Throws for an odd number of digits as well as for a character that is not hex, so the
    // handler covers both.
    boost::algorithm::unhex(hex, std::back_inserter(bytes));
  } catch (const boost::algorithm::hex_decode_error&) {
    return Refused(std::to_string(code) + " takes its input in hex, two digits a byte");
  }
  // A word is two bytes and the first word is the address. For 206, "00010005" is 4 bytes, so 2
  // words: address 1, value 5. For 210 the upper limit is 124 words, the address and 123 values.
  const std::size_t words = bytes.size() / 2;
  const bool fits = bytes.size() % 2 == 0 &&
                    (code == kRawSingleCode ? words == 2 : words >= 2 && words <= kMostRawWords + 1);
  if (!fits) {
    return Refused(code == kRawSingleCode
                       ? "206 takes two words: the address and the value"
                       : "210 takes the address and 1 to 123 values, a word each");
  }
  return Taken(code, bytes, "");
}

ParsedCommand ControlText(const std::string& control, const CommandRules& rules) {
  const std::size_t colon = control.find(':');
  const std::string code = control.substr(0, colon);
  // At most four digits and nothing else, so std::stoi below can neither throw nor overflow.
  // Without a colon, code holds the whole text, hence the separate test.
  if (colon == std::string::npos || code.empty() || code.size() > 4 ||
      code.find_first_not_of("0123456789") != std::string::npos) {
    return Refused("a command is CODE:TEXT");
  }
  const std::string text = control.substr(colon + 1);
  switch (std::stoi(code)) {
    case kSetPointCode: return SetPointText(text, rules);
    case kSwitchCode: return SwitchText(text, rules);
    case kRawSingleCode:
    case kRawSeveralCode: return RawWrite(std::stoi(code), text, rules);
    default: return Refused("code " + code + " is not taken here (310, 320; 206, 210 raw)");
  }
}

}  // namespace

// The first character separates the two forms, so CODE:TEXT never goes through the JSON parser at
// this level. Even a refused command carries its id when the wrapper gave a usable one.
ParsedCommand ParseSetPayload(const std::string& payload, const CommandRules& rules) {
  if (payload.empty() || payload.front() != '{') return ControlText(payload, rules);
  Json::Value wrapper;
  if (!ParseStrict(payload, wrapper) || !wrapper.isObject()) {
    return Refused("not JSON: give CODE:TEXT or {\"id\": ..., \"control\": \"CODE:TEXT\"}");
  }
  // Looking up a missing member adds it as null, so "id" and "control" can appear in
  // getMemberNames below without having been sent. Both names are allowed there, and a null id
  // counts as none.
  const Json::Value id = wrapper["id"];
  ParsedCommand parsed;
  if (!id.isNull() && !id.isString() && !(id.isNumeric() && !id.isBool())) {
    parsed = Refused("\"id\" must be text or a number");
  } else if (!wrapper["control"].isString()) {
    parsed = Refused("no \"control\": \"CODE:TEXT\"");
  } else {
    // Checked before ControlText, so a misspelt member refuses the whole command instead of being
    // ignored.
    for (const std::string& member : wrapper.getMemberNames()) {
      if (member != "id" && member != "control") {
        parsed = Refused("unknown member \"" + member + "\"");
        parsed.id = id;
        return parsed;
      }
    }
    parsed = ControlText(wrapper["control"].asString(), rules);
  }
  // Set last because Refused and ControlText each return a fresh result, which would overwrite an
  // id set earlier.
  if (id.isString() || (id.isNumeric() && !id.isBool())) parsed.id = id;
  return parsed;
}

// The match is exact: "Cool" or "cool " is refused.
ParsedCommand ParseClimateMode(const std::string& payload, const CommandRules& rules) {
  if (payload == "cool") return Switch(kSwitchOnId, rules);
  if (payload == "off") return Switch(kSwitchOffId, rules);
  return Refused("the mode is \"off\" or \"cool\"");
}

ParsedCommand ParseClimateTemperature(const std::string& payload, const CommandRules& rules) {
  double value = 0;
  // The payload is wrapped as a JSON string, not parsed as JSON, so NumberOf takes its text
  // branch: 22.5 is a number, while the same with quotes around it is refused.
  if (!NumberOf(Json::Value(payload), value)) return Refused("the temperature is a plain number");
  return SetPoint(kSetTemperatureId, value, rules);
}

// Works as the temperature does, but SetPoint checks this id against the humidity range.
ParsedCommand ParseClimateHumidity(const std::string& payload, const CommandRules& rules) {
  double value = 0;
  if (!NumberOf(Json::Value(payload), value)) return Refused("the humidity is a plain number");
  return SetPoint(kSetHumidityId, value, rules);
}
