#pragma once

#include <set>
#include <string>

#include <json/value.h>

// The members of a site file, typed, each refused with the file's name and
// the member's path ("mqtt.qos"). The core reads its members through it and
// each capability its own; without a site file there are none.
class SiteMembers {
 public:
  SiteMembers() = default;
  SiteMembers(std::string file, Json::Value root);

  bool FromFile() const { return !file_.empty(); }
  const std::string& File() const { return file_; }
  const Json::Value& Root() const { return root_; }

  // Whether `member` ("name", or "object.member") is in the file.
  bool Has(const std::string& member) const;
  // The member at `member`; null when it is not in the file.
  const Json::Value& At(const std::string& member) const;

  std::string Text(const std::string& member) const { return Text(At(member), member); }
  // A path, relative to the site file's folder unless it is absolute.
  std::string Path(const std::string& member) const { return Beside(Text(member)); }
  double Seconds(const std::string& member) const { return Seconds(At(member), member); }
  // More than 0 seconds, at most a day.
  double Delay(const std::string& member) const { return Delay(At(member), member); }
  long long Whole(const std::string& member, long long low, long long high) const {
    return Whole(At(member), member, low, high);
  }
  bool Flag(const std::string& member) const { return Flag(At(member), member); }

  // The same, of a value found elsewhere in the file (an array's item),
  // `where` its path for the message.
  std::string Text(const Json::Value& v, const std::string& where) const;
  double Seconds(const Json::Value& v, const std::string& where) const;
  double Delay(const Json::Value& v, const std::string& where) const;
  long long Whole(const Json::Value& v, const std::string& where, long long low,
                  long long high) const;
  bool Flag(const Json::Value& v, const std::string& where) const;
  void OnlyMembers(const Json::Value& v, const std::string& where,
                   const std::set<std::string>& known) const;
  std::string Beside(const std::string& path) const;

  // Refuses the file for its member `where`. Throws std::invalid_argument
  // "FILE: WHERE: WHAT".
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const;

 private:
  std::string file_;
  Json::Value root_{Json::objectValue};
};
