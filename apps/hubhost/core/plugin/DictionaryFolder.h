#pragma once

#include <functional>
#include <utility>
#include <string>

// The folder that holds the plug-in's dictionary folder, ini/. The plug-in
// looks for its dictionary in ./ini/ of the working folder when a device is
// configured (InitSetting), so hubhost works in this folder for that call
// and goes back after: every other path keeps the folder hubhost was
// started in.
class DictionaryFolder {
 public:
  // "" is the working folder itself.
  explicit DictionaryFolder(std::string folder) : folder_(std::move(folder)) {}

  // Runs `call` with the working folder there. Throws std::runtime_error
  // when the folder cannot be entered.
  void Within(const std::function<void()>& call) const;

  // Whether ini/ there holds a dictionary file (.ini or .yaml), itself or
  // in its roreri/, where the plug-in looks.
  bool HasDictionary() const;
  // The file the plug-in opens for a device of `dataId` and `deviceType`,
  // in the order it looks (the data id before the type, .yaml before .ini,
  // ini/ before ini/roreri/), as a path from the working folder; "" when
  // there is none.
  std::string FileFor(unsigned dataId, const std::string& deviceType) const;
  // Its ini/ as people look for it: a whole path.
  std::string IniFolder() const;

 private:
  std::string folder_;
};
