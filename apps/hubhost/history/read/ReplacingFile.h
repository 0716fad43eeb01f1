#pragma once

#include <string>

// A file written under a name of its own beside `path` and put at `path`
// only when it is whole: a step that fails leaves no part of its output,
// and an older file at `path` stays as it was until then. The name of its
// own keeps the extension, which tells gnuplot the chart's format.
class ReplacingFile {
 public:
  // Creates the file beside `path`. Throws std::runtime_error.
  explicit ReplacingFile(std::string path);
  // Removes the file unless it was put in place.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Where to write meanwhile.
  const std::string& WorkPath() const { return workPath_; }
  // Renames the file to `path`. Throws std::runtime_error.
  void PutInPlace();

 private:
  std::string path_;
  std::string workPath_;
  bool placed_ = false;
};
