#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "alarm/ValueText.h"
#include "support/TestDevice.h"

TEST(ValueText, NineSignificantDigitsAndSpecialForms) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {30, "30"},          {31.5f, "31.5"},       {26.7f, "26.7000008"},
      {0.1f, "0.100000001"}, {1e10f, "1e+10"},    {-17.25f, "-17.25"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueText(c.value), c.text);
}

namespace {

// One threshold entry evaluated against a snapshot value, pass after pass.
class ThresholdMap_ : public ::testing::Test {
 protected:
  void SetUp() override {
    device.SetObserver(&observer);
    device.jsonData_ = Json::Value(Json::objectValue);
  }
  // Sets the value, evaluates the map and returns the host call it made.
  Json::Value Evaluate(ThresholdMap& map, bool above, const Json::Value& value) {
    device.jsonData_["回风温度"] = value;
    observer.Clear();
    device.CheckSignalThresholdMap(map, above);
    return observer.events.empty() ? Json::Value() : observer.events.back()["args"];
  }
  TestTavik device;
  RecordingObserver observer;
};

}  // namespace

TEST_F(ThresholdMap_, AboveRaisesAtTheThresholdAndClearsAtRecovery) {
  ThresholdMap map{{"回风温度", ThresholdEntry("id001", 30, 28, false, 2)}};
  struct Step {
    double value;
    bool active;
    const char* valueText;
    const char* description;
  };
  const Step steps[] = {
      {29.9, false, "29.8999996", ""},
      {30, true, "30", "当前值30高于阈值:30"},
      {29, true, "29", "当前值29高于阈值:30"},
      {28, false, "28", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    const Json::Value args = Evaluate(map, true, s.value);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(args[0].asInt(), 2);
    EXPECT_EQ(args[1], "回风温度");
    EXPECT_EQ(args[2], "id001");
    EXPECT_EQ(args[3], s.valueText);
    EXPECT_EQ(args[4], s.description);
    EXPECT_EQ(args[5], s.active);
    EXPECT_EQ(args[6].asInt(), 1);
    EXPECT_EQ(std::get<kAlarmActive>(map["回风温度"]), s.active);
  }
}

TEST_F(ThresholdMap_, BelowKeepsStandingUntilRecovery) {
  ThresholdMap map{{"回风温度", ThresholdEntry("id003", 18, 20, true, 1)}};
  Json::Value args = Evaluate(map, false, 19.5);
  EXPECT_EQ(args[4], "当前值19.5低于阈值:18");
  EXPECT_EQ(args[5], true);
  args = Evaluate(map, false, 17.25);
  EXPECT_EQ(args[4], "当前值17.25低于阈值:18");
  args = Evaluate(map, false, 20);
  EXPECT_EQ(args[4], "");
  EXPECT_EQ(args[5], false);
}

TEST_F(ThresholdMap_, BelowRaisesFromClearAtTheThresholdItself) {
  ThresholdMap map{{"回风温度", ThresholdEntry("id003", 18, 20, false, 1)}};
  struct Step {
    double value;
    bool active;
    const char* description;
  };
  const Step steps[] = {
      {18.5, false, ""},
      {18, true, "当前值18低于阈值:18"},
      {19, true, "当前值19低于阈值:18"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    const Json::Value args = Evaluate(map, false, s.value);
    EXPECT_EQ(args[4], s.description);
    EXPECT_EQ(args[5], s.active);
    EXPECT_EQ(std::get<kAlarmActive>(map["回风温度"]), s.active);
  }
}

TEST_F(ThresholdMap_, RecoveryBeyondTheThresholdTogglesEveryPass) {
  ThresholdMap map{{"回风温度", ThresholdEntry("id", 30, 35, false, 1)}};
  for (bool expected : {true, false, true, false}) {
    EXPECT_EQ(Evaluate(map, true, 32)[5], expected);
  }
}

TEST_F(ThresholdMap_, SkipsMissingAndNonNumericMembers) {
  ThresholdMap map{{"回风温度", ThresholdEntry("id", 30, 28, true, 1)},
                   {"不存在的点", ThresholdEntry("id2", 30, 28, true, 1)}};
  for (const Json::Value& value : {Json::Value("31"), Json::Value(true), Json::Value()}) {
    Evaluate(map, true, value);
    EXPECT_TRUE(observer.events.empty());
  }
  EXPECT_TRUE(std::get<kAlarmActive>(map["回风温度"]));
  // An integer member is a number like a real.
  Evaluate(map, true, 27);
  EXPECT_EQ(observer.events.size(), 1u);
  EXPECT_FALSE(std::get<kAlarmActive>(map["回风温度"]));

  ThresholdMap empty;
  device.CheckSignalThresholdMap(empty, true);
}

TEST_F(ThresholdMap_, NanNeitherRaisesNorClears) {
  ThresholdMap map{{"回风温度", ThresholdEntry("id", 30, 28, true, 1)}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Json::Value args = Evaluate(map, true, nan);
  EXPECT_EQ(args[5], true);
  EXPECT_EQ(args[3], "nan");
}
