#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

// A set point's range as the unit last reported it.
struct SetPointRange {
  double min = 0;
  double max = 0;
};

// What decides whether a unit takes a command.
struct CommandRules {
  bool rawWrites = false;  // codes 206 and 210 taken
  // Unknown until a pass read them: set points are refused meanwhile.
  std::optional<SetPointRange> temperature;
  std::optional<SetPointRange> humidity;
};

// A command as the device is given it: DeviceIoControl(code, input), and
// the snapshot member that then reads the value back ("" for a raw write,
// which no member names). `otherInput`, when there is one, is the same
// command in the other form the plug-in may take, given it when the plug-in
// writes nothing for `input`: the switch (code 320) is the bare signal id in
// the plug-in's configuration mode 1 and JSON in the others, and which mode
// the plug-in is in is its own to say.
struct UnitCommand {
  int code = 0;
  std::vector<unsigned char> input;
  std::string readBack;
  std::vector<unsigned char> otherInput;
};

// A payload parsed: the command, or why none is written. `id` is the
// caller's id (null when it gave none), echoed in the result either way.
struct ParsedCommand {
  std::optional<UnitCommand> command;
  std::string error;
  Json::Value id;
};

// B/U/set: a control text CODE:TEXT as the control step takes it (310 a set
// point, 320 switching; 206 and 210 raw writes with TEXT in hex, as
// control-hex takes it), bare or as {"id": ..., "control": "CODE:TEXT"}.
ParsedCommand ParseSetPayload(const std::string& payload, const CommandRules& rules);
// B/U/climate/mode/set: "off" or "cool".
ParsedCommand ParseClimateMode(const std::string& payload, const CommandRules& rules);
// B/U/climate/temperature/set: a plain number, the temperature set point.
ParsedCommand ParseClimateTemperature(const std::string& payload, const CommandRules& rules);
// B/U/climate/humidity/set: a plain number, the humidity set point.
ParsedCommand ParseClimateHumidity(const std::string& payload, const CommandRules& rules);
