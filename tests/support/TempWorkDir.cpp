/*
 * Moves the whole process into a fresh temporary folder and back, so two instances must be nested,
 * not interleaved.
 */
#include "support/TempWorkDir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempWorkDir::TempWorkDir() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
  previous_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempWorkDir::~TempWorkDir() {
  // Step out before deleting the folder; aborting keeps later tests from running in a removed
  // directory.
  if (chdir(previous_.c_str()) != 0) std::abort();
  std::filesystem::remove_all(path_);
}

void TempWorkDir::Write(const std::string& path, const std::string& text) const {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
