/*
 * Looks up values of a parsed site file by dotted path and hands them out as checked C++ types.
 * The one-argument readers in the header fetch a value with At and pass it to the typed reader
 * here, which calls Fail on a wrong type or range. A missing member comes back as null, which
 * those readers refuse, so an optional one needs Has first.
 */
#include "core/SiteMembers.h"

#include <cmath>
#include <stdexcept>
#include <utility>

SiteMembers::SiteMembers(std::string file, Json::Value root)
    : file_(std::move(file)), root_(std::move(root)) {}

const Json::Value& SiteMembers::At(const std::string& member) const {
  // Static because a reference to it is returned and must outlive the call.
  static const Json::Value none;
  const Json::Value* value = &root_;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = member.find('.', start);
    // "mqtt.qos" gives "mqtt", then "qos"; at the last part dot is npos, and substr takes the
    // rest.
    const std::string name = member.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!value->isObject() || !value->isMember(name)) return none;
    value = &(*value)[name];
    if (dot == std::string::npos) return *value;
    start = dot + 1;
  }
}

// Present, whatever its value: a null is a member of the wrong type, for
// the typed readers to refuse, not a member left out.
bool SiteMembers::Has(const std::string& member) const {
  const Json::Value* value = &root_;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = member.find('.', start);
    const std::string name = member.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!value->isObject() || !value->isMember(name)) return false;
    if (dot == std::string::npos) return true;
    value = &(*value)[name];
    start = dot + 1;
  }
}

void SiteMembers::Fail(const std::string& where, const std::string& what) const {
  throw std::invalid_argument(file_ + ": " + where + ": " + what);
}

std::string SiteMembers::Text(const Json::Value& v, const std::string& where) const {
  if (!v.isString()) Fail(where, "expected a string");
  return v.asString();
}

double SiteMembers::Seconds(const Json::Value& v, const std::string& where) const {
  // The type test comes first, since asDouble throws the library's own error on an object or
  // array.
  if (!v.isNumeric() || !std::isfinite(v.asDouble()) || v.asDouble() < 0) {
    Fail(where, "expected seconds (a number, 0 or more)");
  }
  return v.asDouble();
}

double SiteMembers::Delay(const Json::Value& v, const std::string& where) const {
  // The negated range also refuses a NaN, for which both comparisons are false; 86400 passes,
  // 86401 does not.
  if (!v.isNumeric() || !(v.asDouble() > 0 && v.asDouble() <= 24 * 3600)) {
    Fail(where, "expected seconds, more than 0 and at most a day");
  }
  return v.asDouble();
}

long long SiteMembers::Whole(const Json::Value& v, const std::string& where, long long low,
                             long long high) const {
  // isInt64, not isIntegral: a whole number beyond 64 signed bits would
  // make asLargestInt throw the JSON library's error, which names neither
  // the file nor the member.
  if (!v.isInt64() || v.asLargestInt() < low || v.asLargestInt() > high) {
    Fail(where, "expected a whole number " + std::to_string(low) + ".." + std::to_string(high));
  }
  return v.asLargestInt();
}

bool SiteMembers::Flag(const Json::Value& v, const std::string& where) const {
  if (!v.isBool()) Fail(where, "expected true or false");
  return v.asBool();
}

void SiteMembers::OnlyMembers(const Json::Value& v, const std::string& where,
                              const std::set<std::string>& known) const {
  if (!v.isObject()) Fail(where, "expected an object");
  // Checks this level only: an object nested in v needs a call of its own.
  for (const std::string& name : v.getMemberNames()) {
    if (known.count(name) == 0) Fail(where, "unknown member \"" + name + "\"");
  }
}

std::string SiteMembers::Beside(const std::string& path) const {
  const auto slash = file_.rfind('/');
  // Keeps the slash: "etc/site.json" with "log.txt" gives "etc/log.txt".
  const std::string folder = slash == std::string::npos ? "" : file_.substr(0, slash + 1);
  // An empty path stays empty rather than turning into the folder.
  return path.empty() || path[0] == '/' ? path : folder + path;
}
