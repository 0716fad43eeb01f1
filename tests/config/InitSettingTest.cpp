/*
 * Checks how a device loads its settings: the mode comes from the JSON and decides what else is
 * read, a dictionary file in mode 1, the mobile alarm table in mode 3, the alarm limits in mode 5.
 * The fixture's Load parses the settings, runs InitSetting on the shared device and returns its
 * stdout. The device keeps its mode and maps between two Loads of one test, which the reload tests
 * rely on.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/property_tree/exceptions.hpp>

#include "support/TempWorkDir.h"
#include "support/TestDevice.h"

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// A device with data id 42 in a temporary working directory.
class InitSetting_ : public ::testing::Test {
 protected:
  InitSetting_() { device.Init({}, 42, Json::Value()); }

  // Runs InitSetting and returns what it logged.
  std::string Load(const std::string& settings) {
    // The capture is ended on the throwing path too, because Google Test allows one stdout capture
    // at a time and the next Load would start a second. The log member is set on both paths.
    testing::internal::CaptureStdout();
    try {
      device.InitSetting(Parse(settings));
    } catch (...) {
      log = testing::internal::GetCapturedStdout();
      throw;
    }
    log = testing::internal::GetCapturedStdout();
    return log;
  }

  TempWorkDir dir;
  TestTavik device;
  std::string log;
};

// In [AI] a value is split at its first comma into id and name: 回风湿度 has no comma and gets its id
// as name, 设定温度 keeps the second comma inside its name. In [ALARM] just the part before the comma
// is kept.
const char kDictionary[] =
    "; comment\n"
    "[AI]\n"
    "回风温度 = 150800100010,回风温度名\n"
    "回风湿度=150800110010\n"
    "设定温度=150800310010,名,含逗号\n"
    "[OTHER]\n"
    "x=1\n"
    "[ALARM]\n"
    "火灾告警=160800010010,火灾\n"
    "地板溢水告警=160800030010\n";

}  // namespace

TEST_F(InitSetting_, ModeOneReadsBothSectionsAndLogsThem) {
  dir.Write("ini/tavik.ini", kDictionary);
  EXPECT_EQ(Load(R"({"appSetting":{"b_mode":1}, "aoSetting":{"s":{"absoluteOn":true}}})"),
            "InitSetting 42 b_mode_:1\n"
            "parse ini/yaml filename:./ini/tavik.ini\n"
            "alarmSignalIdMap_ 火灾告警 : 160800010010\n"
            "alarmSignalIdMap_ 地板溢水告警 : 160800030010\n"
            "AI 42\n"
            "first:回风温度 second:150800100010 name:回风温度名\n"
            "first:回风湿度 second:150800110010 name:150800110010\n"
            "first:设定温度 second:150800310010 name:名,含逗号\n");
  EXPECT_EQ(device.record_.dataId, 42u);
  EXPECT_EQ(device.aiSignalMap_.size(), 3u);
  EXPECT_EQ(device.alarmSignalIdMap_["火灾告警"], "160800010010");
  EXPECT_EQ(device.aoSettingMap_.count("s"), 1u);  // the host's step ran last
}

TEST_F(InitSetting_, WithoutAppSettingTheModeStaysAndTheLookupRuns) {
  // No mode line is printed when no mode was read. A missing dictionary is logged but does not
  // throw, and the AI list is left out.
  EXPECT_EQ(Load("{}"),
            "data_id:42 model:tavik b ini not found\n"
            "parse ini/yaml filename:\n");
  EXPECT_EQ(device.b_mode_, 1);
}

// The leading number of the text counts: "3x" gives 3, while "word", true and the empty text have
// none and give 0. 4294967297 is 2^32 + 1 and would become 1 if it were cut to 32 bits.
TEST_F(InitSetting_, ModeComesFromTheTextOfBMode) {
  struct Case {
    const char* settings;
    int mode;
  };
  const Case cases[] = {
      {R"({"appSetting":{"b_mode":"5"}})", 5},  {R"({"appSetting":{"b_mode":5}})", 5},
      {R"({"appSetting":{"b_mode":"3x"}})", 3}, {R"({"appSetting":{"b_mode":"word"}})", 0},
      {R"({"appSetting":{"b_mode":true}})", 0}, {R"({"appSetting":{"b_mode":""}})", 0},
      {R"({"appSetting":{"b_mode":2}})", 2},
      // Beyond 32 bits the mode saturates, on every ABI.
      {R"({"appSetting":{"b_mode":"4294967297"}})", 2147483647},
      {R"({"appSetting":{"b_mode":"-4294967297"}})", -2147483647 - 1},
      {R"({"appSetting":{"b_mode":"2147483647"}})", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // 7 is none of the expected modes, so a Load that left the mode alone would fail.
    device.b_mode_ = 7;
    Load(c.settings);
    EXPECT_EQ(device.b_mode_, c.mode);
    EXPECT_EQ(log.rfind("InitSetting 42 b_mode_:" + std::to_string(c.mode) + "\n", 0), 0u);
  }
  for (const char* unchanged : {R"({"appSetting":null})", R"({"appSetting":[1]})",
                                R"({"appSetting":{"b_mode":null}})", R"({"appSetting":{}})"}) {
    // Mode 2 looks for no dictionary, so the empty log also shows that the mode line depends on
    // b_mode having been read.
    device.b_mode_ = 2;
    EXPECT_EQ(Load(unchanged), "");
    EXPECT_EQ(device.b_mode_, 2);
  }
}

TEST_F(InitSetting_, AYamlDictionaryIsNamedButNotOpened) {
  dir.Write("ini/42.yaml", "not: [an, ini");
  dir.Write("ini/42.ini", kDictionary);
  device.aiSignalMap_["回风温度"] = {"kept", "kept"};
  EXPECT_EQ(Load("{}"),
            "parse ini/yaml filename:./ini/42.yaml\n"
            "AI 42\n"
            "first:回风温度 second:kept name:kept\n");
}

TEST_F(InitSetting_, ALaterDictionaryKeepsEntriesItDoesNotName) {
  dir.Write("ini/tavik.ini", kDictionary);
  Load("{}");
  // Names one signal and one alarm; the others must still hold the first file's ids, as loading
  // merges into the maps without clearing them.
  dir.Write("ini/tavik.ini", "[AI]\n回风温度=new,新\n[ALARM]\n火灾告警=new\n");
  Load("{}");
  EXPECT_EQ(device.aiSignalMap_["回风温度"].first, "new");
  EXPECT_EQ(device.aiSignalMap_["回风湿度"].first, "150800110010");
  EXPECT_EQ(device.alarmSignalIdMap_["地板溢水告警"], "160800030010");
}

TEST_F(InitSetting_, DictionaryErrorsReachTheHostWithWhereTheyAre) {
  struct Case {
    const char* text;
    const char* what;  // part of the error text
  };
  const Case cases[] = {
      {"[AI]\n回风温度=1\n", "ALARM"},
      {"[AI]\n回风温度=1\n[ALARM]\n", "ALARM"},
      {"[AI]\n回风温度=1\n[ALARM]\n[X]\ny=1\n", "ALARM"},
      {"[ALARM]\n火灾告警=1\n", "AI"},
      {"[AI]\n回风温度\n", "tavik.ini(2)"},
      {"[AI\n", "tavik.ini(1)"},
      {"[AI]\na=1\n[AI]\nb=2\n", "tavik.ini(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestTavik fresh;
    fresh.Init({}, 42, Json::Value());
    dir.Write("ini/tavik.ini", c.text);
    Json::Value settings;
    // Gives the host's step something to store, so that an empty aoSettingMap_ below proves it was
    // not reached.
    settings["aoSetting"]["s"]["absoluteOn"] = true;
    testing::internal::CaptureStdout();
    try {
      fresh.InitSetting(settings);
      // FAIL would return here and leave the capture open; ADD_FAILURE goes on to the line that
      // ends it.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("AI 42"), std::string::npos);
    EXPECT_TRUE(fresh.aoSettingMap_.empty());  // the host's step did not run
  }
  // [AI] is stored before [ALARM] turns out to be missing.
  dir.Write("ini/tavik.ini", "[AI]\n回风温度=1,x\n");
  EXPECT_THROW(Load("{}"), boost::property_tree::ptree_bad_path);
  EXPECT_EQ(device.aiSignalMap_["回风温度"].first, "1");
}

TEST_F(InitSetting_, ADictionaryThatExistsButCannotBeReadIsAnError) {
  // A folder passes the existence test and fails to read, even for root.
  dir.Write("ini/tavik.ini/keep", "");
  try {
    Load("{}");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("tavik.ini"), std::string::npos) << e.what();
  }
}

TEST_F(InitSetting_, ModeFiveBuildsTheFourThresholdMaps) {
  // Entries d, e, f and g store nothing: an empty ID, no SignalName, not an object, a null value.
  // A stored id is the entry's ID plus a suffix for the kind of limit: 001 upper, 003 lower, 004
  // second lower. The suffix is not the level, since "a" gets 001 with level 2, read from "2x".
  Load(R"({"appSetting":{"b_mode":"5"}, "thresholdSetting": {
    "a": {"ID": "1508001", "SignalName": "回风温度",
          "UpValue": 30, "UpReconverValue": "28", "UpAlarmLevel": "2x",
          "Up2Value": 35, "Up2AlarmLevel": 1,
          "LowValue": "", "LowReconverValue": 1, "LowAlarmLevel": 1,
          "Low2Value": "abc", "Low2ReconverValue": 12, "Low2AlarmLevel": 1},
    "b": {"ID": 1508002, "SignalName": "回风湿度",
          "LowValue": 30, "LowReconverValue": 35, "LowAlarmLevel": 3},
    "c": {"ID": "1508003", "SignalName": "回风温度",
          "Low2Value": 9, "Low2ReconverValue": 11, "Low2AlarmLevel": 4},
    "d": {"ID": "", "SignalName": "送风温度", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
    "e": {"ID": "9", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
    "f": [1, 2],
    "g": {"ID": "1508007", "SignalName": "回风湿度",
          "UpValue": null, "UpReconverValue": 1, "UpAlarmLevel": 1}
  }})");
  EXPECT_EQ(log, "InitSetting 42 b_mode_:5\n");
  ASSERT_EQ(device.upThresholdMap_.size(), 1u);
  EXPECT_EQ(device.upThresholdMap_["回风温度"], ThresholdEntry("1508001001", 30, 28, false, 2));
  EXPECT_TRUE(device.up2ThresholdMap_.empty());  // no recovery value
  ASSERT_EQ(device.lowThresholdMap_.size(), 1u);  // "" stores nothing
  EXPECT_EQ(device.lowThresholdMap_["回风湿度"], ThresholdEntry("1508002003", 30, 35, false, 3));
  // "c" comes after "a" and overwrites its second lower limit.
  EXPECT_EQ(device.low2ThresholdMap_["回风温度"], ThresholdEntry("1508003004", 9, 11, false, 4));

  // A reload empties the maps: without "thresholdSetting" they stay empty.
  std::get<kAlarmActive>(device.lowThresholdMap_["回风湿度"]) = true;
  // The limit was marked as alarming just before, which must not save it from the reload.
  Load(R"({"appSetting":{"b_mode":5}})");
  EXPECT_TRUE(device.upThresholdMap_.empty());
  EXPECT_TRUE(device.lowThresholdMap_.empty());
  EXPECT_TRUE(device.low2ThresholdMap_.empty());
}

TEST_F(InitSetting_, ModeFiveLevelsSaturateAtThe32BitRange) {
  Load(R"({"appSetting":{"b_mode":5}, "thresholdSetting": {
    "a": {"ID": "1", "SignalName": "回风温度",
          "UpValue": 30, "UpReconverValue": 28, "UpAlarmLevel": "4294967297",
          "LowValue": 10, "LowReconverValue": 12, "LowAlarmLevel": -99999999999}}})");
  // Texts and plain numbers are both clamped rather than wrapped.
  EXPECT_EQ(std::get<kAlarmLevel>(device.upThresholdMap_["回风温度"]), 2147483647);
  EXPECT_EQ(std::get<kAlarmLevel>(device.lowThresholdMap_["回风温度"]), -2147483647 - 1);
}

// A limit with an empty text stores nothing and reads no further: a
// mistyped member after it is never converted.
TEST_F(InitSetting_, ModeFiveSkipsALimitWithAnEmptyTextBeforeAMistypedOne) {
  // The empty text stops the upper limit at its first member, before the array, and the lower
  // limit at its second, before the object. The second lower limit is still read, so a skipped
  // limit does not end the entry.
  Load(R"({"appSetting":{"b_mode":5}, "thresholdSetting": {
    "a": {"ID": "1", "SignalName": "回风温度",
          "UpValue": "", "UpReconverValue": [1], "UpAlarmLevel": 1,
          "LowValue": 10, "LowReconverValue": "", "LowAlarmLevel": {"x": 1},
          "Low2Value": 5, "Low2ReconverValue": 6, "Low2AlarmLevel": 2}}})");
  EXPECT_TRUE(device.upThresholdMap_.empty());
  EXPECT_TRUE(device.lowThresholdMap_.empty());
  EXPECT_EQ(device.low2ThresholdMap_["回风温度"], ThresholdEntry("1004", 5, 6, false, 2));
}

TEST_F(InitSetting_, ModeFiveRejectsAnArrayWhereATextIsRead) {
  EXPECT_THROW(Load(R"({"appSetting":{"b_mode":5}, "thresholdSetting":
                       {"a": {"ID": [1], "SignalName": "x"}}})"),
               Json::LogicError);
}

TEST_F(InitSetting_, ModeThreeLoadsTheMobileDictionary) {
  // The value and level seeded for "b" must appear in its line; "a" has neither and shows 0.
  device.signalValueMap_["b"] = 2.5f;
  device.signalLevelMap_["b"] = 3;
  // JsonCpp keeps object members sorted, so "a" is visited before "b". The stored text is
  // NMAlarmID, ID and SignalNumber, each followed by a semicolon; "a" has just an ID and gives
  // ";x;;". "c" is not an object and is passed over after its line.
  EXPECT_EQ(Load(R"({"appSetting":{"b_mode":3}, "thresholdSetting": {
    "b": {"SignalName": "回风温度", "NMAlarmID": "N1", "ID": 15, "SignalNumber": "001"},
    "a": {"ID": "x"},
    "c": 5
  }})"),
            "InitSetting 42 b_mode_:3\n"
            "here 1\n"
            "here 2\n"
            "here a\n"
            "42 NMAlarmID is missing\n"
            "42 SignalNumber is missing\n"
            "mobile:a:;x;; level:0 value:0\n"
            "here b\n"
            "mobile:b:N1;15;001; level:3 value:2.5\n"
            "here c\n");
  EXPECT_EQ(device.mobileAlarmIdMap_["a"], ";x;;");
  EXPECT_EQ(device.mobileAlarmIdMap_["b"], "N1;15;001;");
  EXPECT_EQ(device.mobileSignalNameMap_["b"], "回风温度");
  EXPECT_EQ(device.mobileSignalNameMap_.count("a"), 0u);
  EXPECT_EQ(device.signalLevelMap_.count("a"), 1u);  // the lookup entered it

  // Without thresholdSetting the load ends after the first line; an array in its place is an
  // error.
  EXPECT_EQ(Load(R"({"appSetting":{"b_mode":3}})"), "InitSetting 42 b_mode_:3\nhere 1\n");
  EXPECT_THROW(Load(R"({"appSetting":{"b_mode":3}, "thresholdSetting": [1]})"), Json::LogicError);
}
