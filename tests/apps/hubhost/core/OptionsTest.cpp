// The command line as the core parses it with two capabilities it knows
// only through their interface: their options in the help, what reaches
// their Configure and when, their refusals, and the core's own checks.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options.hpp>
#include <gtest/gtest.h>
#include <json/value.h>

#include "core/Capability.h"
#include "core/Options.h"
#include "core/SiteMembers.h"
#include "core/StepTable.h"
#include "support/TempWorkDir.h"

namespace po = boost::program_options;

namespace {

// A capability with one option, --NAME-level N (0 or more), and the
// site-file members it is given; it keeps what Configure was handed.
class FakeCapability : public Capability {
 public:
  // The list is held by reference, so the fakes and the step parser of one test write to a single
  // log, and the order between them can be checked.
  FakeCapability(std::string name, std::vector<std::string> members, std::vector<std::string>& calls)
      : name_(std::move(name)), members_(std::move(members)), calls_(calls) {}

  void AddOptions(po::options_description& options) override {
    // The value name puts "N" after the option in the help, which is why the help test can search
    // for "--alpha-level N".
    options.add_options()((name_ + "-level").c_str(), po::value<int>()->value_name("N"),
                          (name_ + "'s level").c_str());
  }
  std::vector<std::string> SiteFileMembers() const override { return members_; }
  void Configure(const po::variables_map& given, const SiteMembers& file,
                 const Options& options) override {
    // Logged before the level is checked, so a Configure that refuses still leaves its name: with
    // --alpha-level -1 the log is {"alpha"}.
    calls_.push_back(name_);
    const std::string option = name_ + "-level";
    level = given.count(option) ? given[option].as<int>() : 0;
    if (level < 0) throw std::invalid_argument("--" + option + " must be 0 or more");
    fromFile = file.FromFile();
    // Members the file lacks are read too: with only beta.url given, read["beta.qos"] holds a null
    // value.
    for (const std::string& member : members_) read[member] = file.At(member);
    units = options.site.UnitNames();
  }

  // Configure refuses a negative level, so once it has returned this is 0 or more; -1 marks a fake
  // that was not configured.
  int level = -1;
  bool fromFile = false;
  std::map<std::string, Json::Value> read;
  std::vector<std::string> units;

 private:
  const std::string name_;
  const std::vector<std::string> members_;
  std::vector<std::string>& calls_;
};

// Gives the table's parser something to return; what these tests look at is the parse, not the
// run.
class NoStep : public Step {
 public:
  using Step::Step;
  bool Run(Site&) override { return true; }
};

class ParseOptionsTest : public ::testing::Test {
 protected:
  // The parser captures the fixture and reads alpha.level when a step is parsed, not when it is
  // added. A step parsed ahead of Configure would log "level=-1".
  ParseOptionsTest() {
    // A step of alpha's whose parser reads what alpha's Configure set.
    table.Add("level", "  level\n", [this](const StepWords& words, const Options&) {
      calls.push_back("level=" + std::to_string(alpha.level));
      return std::make_unique<NoStep>(words.written, words.unit);
    });
  }

  // The arguments are taken by value because argv needs writable text. The program name goes in
  // first: inserting it after the pointers were taken would move the strings they point into.
  Options Parse(std::vector<std::string> args, const std::vector<Capability*>& capabilities) {
    args.insert(args.begin(), "hubhost");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return ParseOptions(int(argv.size()), argv.data(), table, capabilities, help);
  }
  Options Parse(const std::vector<std::string>& args) { return Parse(args, {&alpha, &beta}); }

  // The parse's refusal; "" when it parses.
  std::string Refusal(const std::vector<std::string>& args) {
    // Only std::invalid_argument counts as a refusal; an exception of another type leaves this
    // function and fails the test.
    try {
      Parse(args);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }

  TempWorkDir dir;
  // Declared ahead of alpha and beta, which refer to it, so it is made before them and destroyed
  // after them.
  std::vector<std::string> calls;
  FakeCapability alpha{"alpha", {"alpha"}, calls};
  FakeCapability beta{"beta", {"beta.url", "beta.qos"}, calls};
  StepTable table;
  std::string help;
};

}  // namespace

TEST_F(ParseOptionsTest, TheCapabilitiesOptionsFollowTheCoresInTheOrderGiven) {
  Parse({"--help", "level"});
  const std::size_t core = help.find("--interval SECONDS");
  const std::size_t a = help.find("--alpha-level N");
  const std::size_t b = help.find("--beta-level N");
  // npos is the largest std::size_t, so without this check a missing --beta-level would pass the
  // comparison of a with b.
  ASSERT_NE(b, std::string::npos) << help;
  EXPECT_LT(core, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, help.find("Steps (default: pass show):\n  level\n"));

  // The same help string is filled again. Were the second text appended to the first, the first
  // --alpha-level found would still come ahead of --beta-level and the check below would fail.
  Parse({"--help", "level"}, {&beta, &alpha});
  EXPECT_LT(help.find("--beta-level N"), help.find("--alpha-level N"));
}

TEST_F(ParseOptionsTest, ConfigureTakesTheValuesAndTheSiteFilesMembersBeforeTheSteps) {
  dir.Write("site.json", R"({"alpha": "a-value", "beta": {"url": "mqtt://h"},
                            "units": [{"name": "n1"}, {"name": "n2"}]})");
  const Options options = Parse({"--site", "site.json", "--alpha-level", "3", "level", "level@n2"});
  // One "level=3" for each of the two step words, both after the two capabilities.
  EXPECT_EQ(calls, (std::vector<std::string>{"alpha", "beta", "level=3", "level=3"}));
  EXPECT_EQ(alpha.level, 3);
  EXPECT_EQ(beta.level, 0);
  EXPECT_TRUE(alpha.fromFile);
  EXPECT_EQ(alpha.read["alpha"], "a-value");
  EXPECT_EQ(beta.read["beta.url"], "mqtt://h");
  EXPECT_TRUE(beta.read["beta.qos"].isNull());
  // The site as the core made it from the file.
  EXPECT_EQ(alpha.units, (std::vector<std::string>{"n1", "n2"}));
  ASSERT_EQ(options.steps.size(), 2u);
  EXPECT_EQ(options.steps[1]->Unit(), "n2");

  // Without a site file: no members, the one unit of the single-unit options.
  calls.clear();
  // Alpha's option is absent this time, so its level must return to 0 rather than keep the 3 of
  // the first parse.
  Parse({"--beta-level", "2", "level"});
  EXPECT_EQ(calls, (std::vector<std::string>{"alpha", "beta", "level=0"}));
  EXPECT_FALSE(beta.fromFile);
  EXPECT_EQ(beta.level, 2);
  EXPECT_EQ(beta.units, (std::vector<std::string>{"unit"}));
}

TEST_F(ParseOptionsTest, ACapabilitysRefusalStopsTheParseWithItsText) {
  EXPECT_EQ(Refusal({"--alpha-level", "-1", "level"}), "--alpha-level must be 0 or more");
  EXPECT_EQ(calls, std::vector<std::string>{"alpha"});  // neither beta nor the steps
}

TEST_F(ParseOptionsTest, TheCoresChecksComeFirst) {
  dir.Write("site.json", R"({"units": [{"name": "a"}]})");
  dir.Write("gamma.json", R"({"gamma": 1, "units": [{"name": "a"}]})");
  dir.Write("beta.json", R"({"beta": {"url": "mqtt://h", "port": 1}, "units": [{"name": "a"}]})");
  // Each case breaks one rule and gives the whole message. "x" is no int, so the option's type
  // stops it ahead of Configure, while the -1 of the test above is an int and gets as far as
  // alpha. The member "gamma" belongs to neither capability; "port" sits inside beta's object but
  // is not among the paths beta names.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--retries", "11"}, "--retries must be 0 to 10"},
      {{"--timeout", "0"}, "--timeout must be 0.01 to 60 seconds"},
      {{"--gamma-level", "1"}, "unrecognised option '--gamma-level'"},
      {{"--alpha-level", "x"}, "the argument ('x') for option '--alpha-level' is invalid"},
      {{"--site", "site.json", "--slave", "2"},
       "--slave is for a single unit; the site file gives its units"},
      {{"--site", "gamma.json"}, R"(gamma.json: the site: unknown member "gamma")"},
      {{"--site", "beta.json"}, R"(beta.json: beta: unknown member "port")"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(args.back());
    // Emptied for each case, so an entry can only come from the parse that follows.
    calls.clear();
    EXPECT_EQ(Refusal(args), reason);
    // A capability is configured over a site the core has checked.
    EXPECT_EQ(calls, std::vector<std::string>{});
  }
}
