// The site file as the core reads it with the capabilities' members: what
// is taken and what refused (with the member's path), the files its units
// name beside it, and the checks of its line and backoff that the runs of
// hubhost do not reach.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/SiteFile.h"
#include "support/TempWorkDir.h"

namespace {

// Each test writes its site files into the fixture's folder and reads them back by relative path.
class SiteFile : public ::testing::Test {
 protected:
  // The site file's refusal; "" when it is taken.
  std::string Refusal(const std::string& text, const std::vector<std::string>& theirs = {}) {
    // The same file is written over for each case, so the messages all start with "site.json: ".
    dir.Write("site.json", text);
    try {
      ReadSiteFile("site.json", theirs);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }

  TempWorkDir dir;
};

// A plain name takes the member whole, whatever is in it: "history": {"any": 1} passes. A dotted
// name opens an object in which only the named members are known, so "mqtt" may hold url and qos
// but not port, and must be an object.
const std::vector<std::string> kTheirs = {"metrics", "mqtt.url", "mqtt.qos", "history"};

}  // namespace

TEST_F(SiteFile, TakesTheCapabilitiesMembersAndRefusesTheRestByPath) {
  // The cases hold members without the outer braces, which the loop adds. None of the
  // capabilities' members is required: an empty "mqtt" is taken.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("metrics": "127.0.0.1:9464", "mqtt": {"url": "mqtt://h", "qos": 1}, "history": {"any": 1})", ""},
      {R"("mqtt": {})", ""},
      {R"("views": 1)", R"(the site: unknown member "views")"},
      {R"("mqtt": {"url": "mqtt://h", "port": 1883})", R"(mqtt: unknown member "port")"},
      {R"("mqtt": "mqtt://h")", "mqtt: expected an object"},
      // The core's own objects take none of the capabilities' members.
      {R"("line": {"tcp": "127.0.0.1:502", "metrics": 1})", R"(line: unknown member "metrics")"},
      {R"("units": [{"name": "a", "url": "x"}])", R"(units[0]: unknown member "url")"},
  };
  for (const auto& [members, reason] : cases) {
    SCOPED_TRACE(members);
    // A case without units gets one, so that the missing list is not what is refused: "views": 1
    // becomes {"views": 1, "units": [{"name": "a"}]}.
    const std::string units = members.find("\"units\"") == std::string::npos ? R"(, "units": [{"name": "a"}])" : "";
    EXPECT_EQ(Refusal("{" + members + units + "}", kTheirs), reason.empty() ? "" : "site.json: " + reason);
  }
  // A member is read only when a capability names it.
  EXPECT_EQ(Refusal(R"({"metrics": "127.0.0.1:9464", "units": [{"name": "a"}]})"),
            R"(site.json: the site: unknown member "metrics")");

  // Written anew, since the last refusal left its own text in site.json.
  dir.Write("site.json",
            R"({"metrics": "127.0.0.1:9464", "mqtt": {"url": "mqtt://h"}, "units": [{"name": "a"}]})");
  const SiteConfig site = ReadSiteFile("site.json", kTheirs);
  EXPECT_TRUE(site.members.FromFile());
  EXPECT_EQ(site.members.File(), "site.json");
  EXPECT_EQ(site.members.Text("metrics"), "127.0.0.1:9464");
  EXPECT_EQ(site.members.Text("mqtt.url"), "mqtt://h");
  // Naming a member only allows it; one the file leaves out is still not there.
  EXPECT_FALSE(site.members.Has("mqtt.qos"));
}

TEST_F(SiteFile, TheUnitsFilesAreTheSiteFilesFolders) {
  // The working folder is not the site file's: a path taken as the working
  // folder's would find nothing.
  dir.Write("sites/north/site.json", R"({"dictionary": "dict", "units": [
      {"name": "a", "settings": "a-settings.json", "registers": "a-registers.json"},
      {"name": "b", "settings": ")" + dir.Path() + R"(/b-settings.json"}]})");
  // Unit a's files lie beside the site file, while unit b's is in the top folder and is named by
  // its absolute path, which must be used as it stands.
  dir.Write("sites/north/a-settings.json", R"({"mode": 5})");
  dir.Write("sites/north/a-registers.json", R"({"100": 1})");
  dir.Write("b-settings.json", R"({"mode": 6})");
  const SiteConfig site = ReadSiteFile("sites/north/site.json", {});
  EXPECT_EQ(site.name, "site");
  // No file "dict" is written here: the path is joined to the site file's folder without the file
  // having to exist.
  EXPECT_EQ(site.dictionary, "sites/north/dict");
  ASSERT_EQ(site.units.size(), 2u);
  // Settings are read into JSON along with the site file, whereas the registers are kept as a
  // path.
  EXPECT_EQ(site.units[0].settings["mode"], 5);
  EXPECT_EQ(site.units[0].registersPath, "sites/north/a-registers.json");
  EXPECT_EQ(site.units[1].settings["mode"], 6);
  // A unit without registers keeps an empty path, not the bare folder "sites/north/".
  EXPECT_EQ(site.units[1].registersPath, "");

  // A file that is no JSON is named as the member gives it, not as found.
  dir.Write("sites/north/a-settings.json", R"({"mode": )");
  try {
    ReadSiteFile("sites/north/site.json", {});
    ADD_FAILURE() << "taken";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // rfind from position 0 matches at the start or not at all, so this compares a prefix and
    // leaves the JSON parser's own words after it open.
    EXPECT_EQ(what.rfind("sites/north/site.json: units[0].settings: a-settings.json (relative to the "
                         "site file's folder): invalid JSON: ",
                         0),
              0u)
        << what;
    EXPECT_EQ(what.find("north/a-settings"), std::string::npos) << what;
  }
}

TEST_F(SiteFile, TheLinesAndTheBackoffsLimits) {
  const std::string units = R"(, "units": [{"name": "a"}]})";
  const std::string tcp = R"({"line": {"tcp": "127.0.0.1:502", )";
  // Limits are tried on both sides: a timeout of 0.01 and 60 is taken, 0.009 and 61 refused; 10
  // retries are taken, 11 refused. A timeout given as text gets the message about its type, not
  // the one about its range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {tcp + R"("timeout": 0.01})", ""},
      {tcp + R"("timeout": 60})", ""},
      {tcp + R"("timeout": 0.009})", "line.timeout: expected seconds, 0.01 to 60"},
      {tcp + R"("timeout": 61})", "line.timeout: expected seconds, 0.01 to 60"},
      {tcp + R"("timeout": "1"})", "line.timeout: expected seconds (a number, 0 or more)"},
      {tcp + R"("retries": 10})", ""},
      {tcp + R"("retries": 11})", "line.retries: expected a whole number 0..10"},
      {tcp + R"("rs485": 1})", "line.rs485: expected true or false"},
      {R"({"line": {"tcp": "127.0.0.1"})", "line.tcp expects HOST:PORT, got \"127.0.0.1\""},
      {R"({"line": {}})", "line: give one of serial and tcp"},
      {R"({"line": "/dev/ttyS0")", "line: expected an object"},
      {R"({"backoff": {"initial": 0})", "backoff.initial: expected seconds, more than 0 and at most a day"},
      {R"({"backoff": {"initial": 1, "multiplier": 2}})", R"(backoff: unknown member "multiplier")"},
      {R"({"backoff": true)", "backoff: expected an object"},
      {R"({"units": {"name": "a"}})", "units: expected an array of one unit or more"},
      {R"({"units": ["a"]})", "units[0]: expected an object"},
      {R"({"units": [{"name": "a", "dataId": -1}]})", "units[0].dataId: expected a whole number 0..4294967295"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    // A case that names "units" is already a whole document and is used unchanged.
    const std::string file = text.find("\"units\"") == std::string::npos ? text + units : text;
    const std::string refusal = Refusal(file);
    if (reason.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      // Only the start is compared. A file wrongly taken gives "", for which rfind returns npos,
      // so that fails as well.
      EXPECT_EQ(refusal.rfind("site.json: " + reason, 0), 0u) << refusal;
    }
  }

  // false is the one plain value "backoff" takes; true is refused in the cases above.
  dir.Write("site.json", R"({"backoff": false, "units": [{"name": "a"}]})");
  EXPECT_FALSE(ReadSiteFile("site.json", {}).backoff.enabled);
  dir.Write("north.json", R"({"backoff": {"initial": 0.25, "cap": 30}, "units": [{"name": "a"}]})");
  const SiteConfig site = ReadSiteFile("north.json", {});
  EXPECT_TRUE(site.backoff.enabled);
  // Seconds in the file become a duration: 0.25 is 250 ms, so the fraction must survive the
  // conversion.
  EXPECT_EQ(site.backoff.initial, std::chrono::milliseconds(250));
  EXPECT_EQ(site.backoff.cap, std::chrono::seconds(30));
  EXPECT_EQ(site.name, "north");  // the file's, without ".json"
}
