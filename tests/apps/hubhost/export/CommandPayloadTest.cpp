/*
 * Checks how command payloads are turned into a control code with its input bytes, or refused with
 * a reason. The three parsers share one signature, so tables of cases can name the parser to call
 * along with its payload, and each case runs under a CommandRules built by the same helper. A
 * parse that succeeds sets the command; one that fails leaves it empty and explains itself in the
 * error. The last two tests cover a temperature range that has not been read and the caller's id,
 * which comes back in both outcomes.
 */
#include <string>

#include <gtest/gtest.h>

#include "export/commands/CommandPayload.h"

namespace {

using namespace std::string_literals;

// Both ranges are filled in, so a set point is refused only for its own value unless a test resets
// one, as the test of the unread range does.
CommandRules Rules(bool rawWrites, int configMode) {
  CommandRules rules;
  rules.rawWrites = rawWrites;
  rules.configMode = configMode;
  rules.temperature = SetPointRange{18, 32};
  rules.humidity = SetPointRange{30, 70};
  return rules;
}

// Copies by iterators, so zero bytes inside a raw write are kept. It dereferences the command, so
// call it only after checking that there is one.
std::string InputOf(const ParsedCommand& parsed) {
  return std::string(parsed.command->input.begin(), parsed.command->input.end());
}

using Parser = ParsedCommand (*)(const std::string&, const CommandRules&);

// One accepted payload and what must come of it.
struct Taken {
  Parser parse;
  const char* payload;
  int configMode;
  int code;
  // A std::string rather than a char pointer, because the raw inputs hold zero bytes:
  // "\xb8\x0b\x16\x00"s is four bytes long, and a plain literal would end at the zero.
  std::string input;  // as the plug-in gets it
  // Empty for raw writes.
  const char* readBack;  // the snapshot member that reads it back
};

TEST(CommandPayload, GoodPayloadsBecomeTheControlTheyName) {
  // The form several payloads must come to: the value as text with one decimal, the id as text,
  // SetValue first. It is compared byte for byte, so spacing and member order count.
  const char* setTemperature = R"({"SetValue":"22.5","signal_id":"150800310010"})";
  // 22.66 becomes "22.7", where cutting would give "22.6", and 55 becomes "55.0". "cool" stands
  // for 140800280010 and "off" for 140800300010, sent bare in mode 1 and as a JSON object in mode
  // 5. The mode decides the form sent, not the form accepted.
  const Taken cases[] = {
      {ParseSetPayload, R"(310:{"signal_id":"150800310010","SetValue":22.5})", 1, 310,
       setTemperature, "设定温度"},
      // Text or number, for the id and the value alike.
      {ParseSetPayload, R"(310:{"signal_id":150800310010,"SetValue":"22.5"})", 1, 310,
       setTemperature, "设定温度"},
      // Rounded to the tenths the unit takes, not cut toward zero.
      {ParseSetPayload, R"(310:{"signal_id":"150800310010","SetValue":22.66})", 1, 310,
       R"({"SetValue":"22.7","signal_id":"150800310010"})", "设定温度"},
      {ParseSetPayload, R"(310:{"signal_id":"150800340010","SetValue":55})", 1, 310,
       R"({"SetValue":"55.0","signal_id":"150800340010"})", "设定湿度"},
      {ParseSetPayload,
       R"({"id":"a-1","control":"310:{\"signal_id\":\"150800310010\",\"SetValue\":22.5}"})", 1,
       310, setTemperature, "设定温度"},
      // Mode 1 takes the bare id, other modes JSON: either form is taken.
      {ParseSetPayload, "320:140800280010", 1, 320, "140800280010", "开关机设置"},
      {ParseSetPayload, R"(320:{"signal_id":"140800300010"})", 1, 320, "140800300010",
       "开关机设置"},
      {ParseSetPayload, "320:140800300010", 5, 320, R"({"signal_id":"140800300010"})",
       "开关机设置"},
      {ParseClimateMode, "cool", 1, 320, "140800280010", "开关机设置"},
      {ParseClimateMode, "off", 5, 320, R"({"signal_id":"140800300010"})", "开关机设置"},
      {ParseClimateTemperature, "22.5", 1, 310, setTemperature, "设定温度"},
      {ParseClimateTemperature, "18", 1, 310, R"({"SetValue":"18.0","signal_id":"150800310010"})",
       "设定温度"},
      // Raw writes: the bytes as control-hex gives them; nothing to read back.
      {ParseSetPayload, "206:b80b1600", 1, 206, "\xb8\x0b\x16\x00"s, ""},
      {ParseSetPayload, "210:B80B16001700", 1, 210, "\xb8\x0b\x16\x00\x17\x00"s, ""},
  };
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.payload);
    // Raw writes are allowed throughout, which the 206 and 210 cases need.
    const ParsedCommand parsed = c.parse(c.payload, Rules(true, c.configMode));
    // An assertion, since the lines below dereference the command; a refusal ends the test here
    // and prints its reason.
    ASSERT_TRUE(parsed.command) << parsed.error;
    EXPECT_EQ(parsed.command->code, c.code);
    EXPECT_EQ(InputOf(parsed), c.input);
    EXPECT_EQ(parsed.command->readBack, c.readBack);
  }
}

// One payload that must give no command.
struct Refused {
  Parser parse;
  const char* payload;
  bool rawWrites;
  const char* error;  // a part of the reason given
};

TEST(CommandPayload, BadOrRefusedPayloadsWriteNothingAndSayWhy) {
  // Values are checked against the ranges in Rules: 35 and 40 lie above 32, and a humidity of 10
  // lies below 30. 206:b80b1600 is refused here only because raw writes are off; the same payload
  // is taken in the test above. 206:b80b16 is three bytes where two words need four.
  const Refused cases[] = {
      {ParseSetPayload, "", true, "CODE:TEXT"},
      {ParseSetPayload, "310", true, "CODE:TEXT"},
      {ParseSetPayload, "abc:1", true, "CODE:TEXT"},
      {ParseSetPayload, "{not json", true, "not JSON"},
      {ParseSetPayload, "[1]", true, "CODE:TEXT"},
      {ParseSetPayload, R"({"id":1})", true, "no \"control\""},
      {ParseSetPayload, R"({"id":1,"control":"320:140800280010","retain":true})", true,
       "unknown member"},
      {ParseSetPayload, R"({"id":[1],"control":"320:140800280010"})", true, "\"id\""},
      // Reads and queries are no commands here.
      {ParseSetPayload, "801:", true, "not taken"},
      {ParseSetPayload, "310:{bad", true, "JSON object"},
      {ParseSetPayload, R"(310:{"signal_id":"150800310010","SetValue":22} trailing)", true,
       "JSON object"},
      {ParseSetPayload, R"(310:{"signal_id":"150800999010","SetValue":22})", true,
       "unknown set point signal id"},
      {ParseSetPayload, R"(310:{"signal_id":"150800310010"})", true, "SetValue"},
      {ParseSetPayload, R"(310:{"signal_id":"150800310010","SetValue":"nan"})", true, "SetValue"},
      {ParseSetPayload, R"(310:{"signal_id":"150800310010","SetValue":"22x"})", true, "SetValue"},
      {ParseSetPayload, R"(310:{"signal_id":"150800310010","SetValue":35})", true, "out of"},
      {ParseSetPayload, R"(310:{"signal_id":"150800340010","SetValue":10})", true, "out of"},
      {ParseSetPayload, "320:140800999010", true, "unknown switch signal id"},
      {ParseSetPayload, "320:{bad", true, "320 takes"},
      {ParseSetPayload, "206:b80b1600", false, "--mqtt-raw-writes"},
      {ParseSetPayload, "206:b80b16", true, "two words"},
      {ParseSetPayload, "206:zz0b1600", true, "hex"},
      {ParseSetPayload, "210:b80b", true, "1 to 123 values"},
      {ParseClimateMode, "heat", true, "\"off\" or \"cool\""},
      {ParseClimateMode, "", true, "\"off\" or \"cool\""},
      {ParseClimateTemperature, "warm", true, "plain number"},
      {ParseClimateTemperature, "40", true, "out of"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.payload);
    const ParsedCommand parsed = c.parse(c.payload, Rules(c.rawWrites, 1));
    EXPECT_FALSE(parsed.command);
    // A part of the message is enough, so the wording around it may change. The reason is printed
    // when the part is not found.
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

TEST(CommandPayload, SetPointsWaitForTheUnitsRange) {
  CommandRules unread = Rules(false, 1);
  // An empty range means the unit's limits have not been read. A set point of 22, which 18 to 32
  // would allow, must then be refused rather than sent unchecked.
  unread.temperature.reset();
  const ParsedCommand parsed = ParseClimateTemperature("22", unread);
  EXPECT_FALSE(parsed.command);
  EXPECT_NE(parsed.error.find("not known yet"), std::string::npos) << parsed.error;
  // Switching has no range to wait for, so it works under the same rules.
  EXPECT_TRUE(ParseClimateMode("cool", unread).command);
}

TEST(CommandPayload, TheCallersIdIsEchoedWhetherTakenOrRefused) {
  // With raw writes off, the 206 payload with id 7 is refused, as is the one with id 8 for its
  // extra member "x". Both still return their id, so a refusal can be matched to its request.
  const CommandRules rules = Rules(false, 1);
  EXPECT_EQ(ParseSetPayload(R"({"id":"x","control":"320:140800280010"})", rules).id.asString(), "x");
  EXPECT_EQ(ParseSetPayload(R"({"id":7,"control":"206:b80b1600"})", rules).id.asInt(), 7);
  EXPECT_EQ(ParseSetPayload(R"({"id":8,"control":"320:1","x":1})", rules).id.asInt(), 8);
  // The bare CODE:TEXT form has no place for an id, so it stays null even though the command is a
  // good one.
  EXPECT_TRUE(ParseSetPayload("320:140800280010", rules).id.isNull());
}

}  // namespace
