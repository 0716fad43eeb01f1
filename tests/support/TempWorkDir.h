#pragma once

#include <string>

// Runs a test in a new, empty working directory, removed afterwards: the
// dictionary lookup works relative to the working directory.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;

  // Writes `text` to `path` (relative), making its folders.
  void Write(const std::string& path, const std::string& text) const;
  const std::string& Path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};
