// The site file's members as the core and the capabilities read them:
// paths into nested objects, each typed reader's refusal (the file, the
// member's path, the reason), and paths beside the site file.
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "core/SiteMembers.h"

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

// The text a reader refuses with; "" when it takes the value.
std::string Refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(SiteMembers, AtAndHasFollowDottedPathsIntoObjectsOnly) {
  const SiteMembers members(
      "site.json", Parse(R"({"a": 1, "s": "t", "b": {"c": {"d": "x"}, "n": null, "e": [1]}})"));
  struct Case {
    std::string path;
    std::string json;  // what At gives, "" for null
    bool has;
  };
  const Case cases[] = {
      {"a", "1", true},
      {"b.c.d", "\"x\"", true},
      {"b.c", "{\"d\":\"x\"}", true},
      {"b.e", "[1]", true},
      {"b.x", "", false},      // not there
      {"b.c.d.e", "", false},  // inside a text
      {"a.b", "", false},      // inside a number
      {"b.e.0", "", false},    // an array has no members
      {"b.n", "", true},       // null is there: a member of the wrong type for its readers
      {"c", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(members.At(c.path), c.json.empty() ? Json::Value() : Parse(c.json));
    EXPECT_EQ(members.Has(c.path), c.has);
  }
  // Without a file there are no members, and no file to name.
  const SiteMembers none;
  EXPECT_FALSE(none.FromFile());
  EXPECT_FALSE(none.Has("a"));
}

TEST(SiteMembers, EachReaderRefusesNamingTheFileAndTheMember) {
  const SiteMembers m("sites/north.json", Parse(R"({"mqtt": {"qos": 1.5, "url": 5}})"));
  const auto at = [](const char* json) { return Parse(std::string("[") + json + "]")[0]; };
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { m.Text(at("5"), "x.t"); }, "x.t: expected a string"},
      {[&] { m.Text(at("\"\""), "x.t"); }, ""},
      {[&] { m.Seconds(at("-0.5"), "x.s"); }, "x.s: expected seconds (a number, 0 or more)"},
      {[&] { m.Seconds(at("\"1\""), "x.s"); }, "x.s: expected seconds (a number, 0 or more)"},
      {[&] { m.Seconds(at("true"), "x.s"); }, "x.s: expected seconds (a number, 0 or more)"},
      {[&] { m.Seconds(at("0"), "x.s"); }, ""},
      {[&] { m.Delay(at("0"), "x.d"); }, "x.d: expected seconds, more than 0 and at most a day"},
      {[&] { m.Delay(at("86400.001"), "x.d"); }, "x.d: expected seconds, more than 0 and at most a day"},
      {[&] { m.Delay(at("null"), "x.d"); }, "x.d: expected seconds, more than 0 and at most a day"},
      {[&] { m.Delay(at("86400"), "x.d"); }, ""},
      {[&] { m.Whole(at("11"), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      {[&] { m.Whole(at("-1"), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      {[&] { m.Whole(at("2.5"), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      {[&] { m.Whole(at("\"2\""), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      // Beyond what a whole number holds: refused as any other, not by the
      // JSON library's own exception without the file or the member.
      {[&] { m.Whole(at("18446744073709551615"), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      {[&] { m.Whole(at("1e19"), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      {[&] { m.Whole(at("-1e19"), "x.w", 0, 10); }, "x.w: expected a whole number 0..10"},
      {[&] { m.Whole(at("10"), "x.w", 0, 10); }, ""},
      {[&] { m.Flag(at("1"), "x.f"); }, "x.f: expected true or false"},
      {[&] { m.Flag(at("\"true\""), "x.f"); }, "x.f: expected true or false"},
      {[&] { m.Flag(at("false"), "x.f"); }, ""},
      {[&] { m.OnlyMembers(at("[]"), "x", {"a"}); }, "x: expected an object"},
      {[&] { m.OnlyMembers(at(R"({"a": 1, "b": 2})"), "x", {"a"}); }, "x: unknown member \"b\""},
      {[&] { m.OnlyMembers(at(R"({"a": 1})"), "x", {"a", "c"}); }, ""},
      // By path: the path is the member's name in the message, and a member
      // not in the file is refused as a value of the wrong kind.
      {[&] { m.Whole("mqtt.qos", 0, 2); }, "mqtt.qos: expected a whole number 0..2"},
      {[&] { m.Text("mqtt.url"); }, "mqtt.url: expected a string"},
      {[&] { m.Flag("mqtt.tls"); }, "mqtt.tls: expected true or false"},
      {[&] { m.Seconds("mqtt"); }, "mqtt: expected seconds (a number, 0 or more)"},
  };
  for (const auto& [read, reason] : cases) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(Refusal(read), reason.empty() ? "" : "sites/north.json: " + reason);
  }
}

TEST(SiteMembers, ReadersGiveTheValueTheyTook) {
  const SiteMembers m("site.json",
                      Parse(R"({"t": "x", "s": 0.25, "d": 30, "w": 7, "f": true, "o": {"p": "a/b"}})"));
  EXPECT_EQ(m.Text("t"), "x");
  EXPECT_DOUBLE_EQ(m.Seconds("s"), 0.25);
  EXPECT_DOUBLE_EQ(m.Delay("d"), 30);
  EXPECT_EQ(m.Whole("w", -10, 10), 7);
  EXPECT_TRUE(m.Flag("f"));
  EXPECT_EQ(m.Path("o.p"), "a/b");
}

TEST(SiteMembers, PathsAreTheSiteFilesFolderUnlessAbsolute) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"sites/north/site.json", "s.json", "sites/north/s.json"},
      {"sites/north/site.json", "../common/s.json", "sites/north/../common/s.json"},
      {"sites/north/site.json", "/etc/s.json", "/etc/s.json"},
      {"sites/north/site.json", "", ""},
      {"site.json", "s.json", "s.json"},  // the working folder
      {"/site.json", "s.json", "/s.json"},
      {"./site.json", "d/", "./d/"},
  };
  for (const auto& [file, given, path] : cases) {
    EXPECT_EQ(SiteMembers(file, Json::Value(Json::objectValue)).Beside(given), path)
        << file << " " << given;
  }
  const SiteMembers m("sites/site.json", Parse(R"({"history": "h.db", "abs": "/var/h.db"})"));
  EXPECT_EQ(m.Path("history"), "sites/h.db");
  EXPECT_EQ(m.Path("abs"), "/var/h.db");
}
