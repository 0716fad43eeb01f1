// Steps as the command line writes them, NAME[=VALUE][@UNIT], split and
// handed to their parsers: a unit of the site after the last '@', an '@'
// that belongs to the value, unknown steps and the parsers' own refusals.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Options.h"
#include "core/StepTable.h"

namespace {

// A step that keeps the words it was made from.
class WordsStep : public Step {
 public:
  explicit WordsStep(const StepWords& words) : Step(words.written, words.unit), words_(words) {}
  bool Run(Site&) override { return true; }
  const StepWords& Words() const { return words_; }

 private:
  StepWords words_;
};

class StepTableTest : public ::testing::Test {
 protected:
  StepTableTest() {
    for (const char* name : {"ac1", "ac.2"}) {
      UnitConfig unit;
      unit.name = name;
      options.site.units.push_back(unit);
    }
    const auto keep = [](const StepWords& words, const Options&) {
      return std::make_unique<WordsStep>(words);
    };
    table.Add("x", "  x    keeps its words\n", keep);
    table.Add("value", "  value=V\n", [](const StepWords& words, const Options&) {
      words.NeedValue(words.hasValue && !words.value.empty());
      return std::make_unique<WordsStep>(words);
    });
    table.Add("plain", "  plain\n", [](const StepWords& words, const Options&) {
      words.NeedNoValue();
      return std::make_unique<WordsStep>(words);
    });
  }

  // The step's refusal; "" when it is made.
  std::string Refusal(const std::string& written) const {
    try {
      table.Parse(written, options);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }

  Options options;
  StepTable table;
};

}  // namespace

TEST_F(StepTableTest, SplitsNameValueAndUnit) {
  struct Case {
    std::string written, text, name;
    bool hasValue;
    std::string value, unit;
  };
  const std::vector<Case> cases = {
      {"x", "x", "x", false, "", ""},
      {"x=", "x=", "x", true, "", ""},
      {"x=1", "x=1", "x", true, "1", ""},
      {"x=a=b", "x=a=b", "x", true, "a=b", ""},
      {"x@ac1", "x", "x", false, "", "ac1"},
      {"x=5@ac.2", "x=5", "x", true, "5", "ac.2"},
      // An '@' followed by what no unit's name holds is the value's.
      {R"(x={"to": "a@b c"})", R"(x={"to": "a@b c"})", "x", true, R"({"to": "a@b c"})", ""},
      // Only the last '@' may name a unit.
      {"x=ops@ac1@ac1", "x=ops@ac1", "x", true, "ops@ac1", "ac1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::unique_ptr<Step> step = table.Parse(c.written, options);
    const StepWords& words = dynamic_cast<const WordsStep&>(*step).Words();
    EXPECT_EQ(words.written, c.written);
    EXPECT_EQ(words.text, c.text);
    EXPECT_EQ(words.name, c.name);
    EXPECT_EQ(words.hasValue, c.hasValue);
    EXPECT_EQ(words.value, c.value);
    EXPECT_EQ(words.unit, c.unit);
    EXPECT_EQ(step->Text(), c.written);
    EXPECT_EQ(step->Unit(), c.unit);
  }
}

TEST_F(StepTableTest, RefusesUnknownStepsAndUnitsAndWhatTheParsersRefuse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"y", R"(unknown step "y")"},
      {"y=1@ac1", R"(unknown step "y=1")"},
      {"X", R"(unknown step "X")"},
      {"x@", R"(unknown step "x@")"},
      // A mistyped unit is refused, not taken into the value.
      {"x=1@ac3", R"(step "x=1@ac3": no unit "ac3")"},
      {"x@AC1", R"(step "x@AC1": no unit "AC1")"},
      {"value", R"(step "value" needs a value)"},
      {"value=@ac1", R"(step "value=" needs a value)"},
      {"value=1@ac1", ""},
      {"plain=1@ac1", R"(step "plain=1" takes no value)"},
      {"plain=", R"(step "plain=" takes no value)"},
      {"plain@ac.2", ""},
  };
  for (const auto& [written, reason] : cases) {
    EXPECT_EQ(Refusal(written), reason) << written;
  }
}

TEST_F(StepTableTest, TheHelpIsTheStepsLinesInTheOrderAdded) {
  EXPECT_EQ(table.Help(), "  x    keeps its words\n  value=V\n  plain\n");
}
