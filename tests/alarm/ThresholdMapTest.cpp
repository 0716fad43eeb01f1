/*
 * Checks the text form of float values, and the upper and lower limits evaluated against a
 * snapshot member. Configure installs a map of limits, and Evaluate sets the value, runs one pass
 * and returns the arguments of the resulting host call. An entry holds an id, the threshold, the
 * recovery value and whether the alarm stands, among others. That standing flag lives in the
 * device's map and carries over from one pass to the next, so the order of the values in a test
 * matters.
 */
#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "alarm/ValueText.h"
#include "support/TestDevice.h"

TEST(ValueText, NineSignificantDigitsAndSpecialForms) {
  struct Case {
    float value;
    const char* text;
  };
  // Nine significant digits are enough to tell any two floats apart. So 26.7f, which has no exact
  // binary form, shows its rounding, while 31.5 is exact and stays short.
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
    // The member exists from the start but is null, so it counts as no number until Evaluate
    // assigns one.
    device.jsonData_["回风温度"] = Json::Value();
  }
  // Gives the device its upper or lower limits, as loading settings does.
  ThresholdMap& Configure(bool above, ThresholdMap limits) {
    // A reference to the device's own map, so that a test can read the standing flag after a pass
    // has changed it.
    ThresholdMap& map = above ? device.upThresholdMap_ : device.lowThresholdMap_;
    map = std::move(limits);
    // Lookups made once per configuration compare this count; raising it has them made anew
    // instead of pointing into the replaced map.
    ++device.configGeneration_;
    return map;
  }
  // Sets the value, evaluates the maps and returns the host call it made.
  Json::Value Evaluate(const Json::Value& value) {
    device.jsonData_["回风温度"] = value;
    observer.Clear();
    device.CheckThresholdMaps();
    // Null stands for a pass that made no call.
    return observer.events.empty() ? Json::Value() : observer.events.back()["args"];
  }
  TestTavik device;
  RecordingObserver observer;
};

}  // namespace

TEST_F(ThresholdMap_, AboveRaisesAtTheThresholdAndClearsAtRecovery) {
  ThresholdMap& map = Configure(true, {{"回风温度", ThresholdEntry("id001", 30, 28, false, 2)}});
  struct Step {
    double value;
    bool active;
    const char* valueText;
    const char* description;
  };
  // With threshold 30 and recovery 28, 29.9 stays clear, 30 raises because the threshold itself
  // counts, 29 lies between the two and keeps the alarm standing, and 28 clears it.
  const Step steps[] = {
      {29.9, false, "29.8999996", ""},
      {30, true, "30", "当前值30高于阈值:30"},
      {29, true, "29", "当前值29高于阈值:30"},
      {28, false, "28", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    const Json::Value args = Evaluate(s.value);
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
  // The entry starts with its alarm standing. 19.5 is above the threshold of 18 but short of the
  // recovery at 20, so the alarm stays and its text still names the threshold.
  Configure(false, {{"回风温度", ThresholdEntry("id003", 18, 20, true, 1)}});
  Json::Value args = Evaluate(19.5);
  EXPECT_EQ(args[4], "当前值19.5低于阈值:18");
  EXPECT_EQ(args[5], true);
  args = Evaluate(17.25);
  EXPECT_EQ(args[4], "当前值17.25低于阈值:18");
  args = Evaluate(20);
  EXPECT_EQ(args[4], "");
  EXPECT_EQ(args[5], false);
}

TEST_F(ThresholdMap_, BelowRaisesFromClearAtTheThresholdItself) {
  ThresholdMap& map = Configure(false, {{"回风温度", ThresholdEntry("id003", 18, 20, false, 1)}});
  struct Step {
    double value;
    bool active;
    const char* description;
  };
  // 18.5 and 19 both lie between threshold and recovery, yet the first stays clear and the second
  // stands: there the earlier state decides.
  const Step steps[] = {
      {18.5, false, ""},
      {18, true, "当前值18低于阈值:18"},
      {19, true, "当前值19低于阈值:18"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    const Json::Value args = Evaluate(s.value);
    EXPECT_EQ(args[4], s.description);
    EXPECT_EQ(args[5], s.active);
    EXPECT_EQ(std::get<kAlarmActive>(map["回风温度"]), s.active);
  }
}

TEST_F(ThresholdMap_, RecoveryBeyondTheThresholdTogglesEveryPass) {
  // At 32 both rules hold, 30 or more to raise and 35 or less to clear. The standing flag picks
  // the rule to apply, so the state flips on each pass.
  Configure(true, {{"回风温度", ThresholdEntry("id", 30, 35, false, 1)}});
  for (bool expected : {true, false, true, false}) {
    EXPECT_EQ(Evaluate(32)[5], expected);
  }
}

TEST_F(ThresholdMap_, SkipsMissingAndNonNumericMembers) {
  ThresholdMap& map = Configure(true, {{"回风温度", ThresholdEntry("id", 30, 28, true, 1)},
                                       {"不存在的点", ThresholdEntry("id2", 30, 28, true, 1)}});
  // Text made of digits, a boolean and null all count as no number, so none of them brings a call.
  for (const Json::Value& value : {Json::Value("31"), Json::Value(true), Json::Value()}) {
    Evaluate(value);
    EXPECT_TRUE(observer.events.empty());
  }
  // The flag was configured as true: a skipped pass leaves a standing alarm as it is.
  EXPECT_TRUE(std::get<kAlarmActive>(map["回风温度"]));
  // An integer member is a number like a real.
  Evaluate(27);
  // One call and not two, since the entry whose label the snapshot lacks is still skipped. 27 is
  // below the recovery value of 28, which clears the other.
  EXPECT_EQ(observer.events.size(), 1u);
  EXPECT_FALSE(std::get<kAlarmActive>(map["回风温度"]));

  // With the map emptied, even 31, which is over the former limit, brings no call.
  Configure(true, {});
  Evaluate(31);
  EXPECT_TRUE(observer.events.empty());
}

TEST_F(ThresholdMap_, NanNeitherRaisesNorClears) {
  Configure(true, {{"回风温度", ThresholdEntry("id", 30, 28, true, 1)}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ordered comparisons with NaN are false, so the recovery rule does not hold and the alarm
  // configured as standing remains. The host is still called, with "nan" as the value.
  const Json::Value args = Evaluate(nan);
  EXPECT_EQ(args[5], true);
  EXPECT_EQ(args[3], "nan");
}
