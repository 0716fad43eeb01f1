/*
 * Finds the plug-in's dictionary files and runs a call with the working folder moved to where they
 * lie. Within holds the old folder open through a guard object, enters the new one and leaves the
 * return to the guard's destructor. The lookups change no working folder: they build paths from
 * the configured folder, with "." standing in for an empty one.
 */
#include "core/plugin/DictionaryFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// A folder that is missing or cannot be opened gives an empty range, hence false.
bool HoldsDictionaryFile(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string extension = entry.path().extension().string();
    if ((extension == ".ini" || extension == ".yaml") && entry.is_regular_file(error)) return true;
  }
  return false;
}

// Goes back to the folder it was made in when it goes.
class WorkingFolderKept {
 public:
  // Holds the folder by descriptor, not by path, so the way back still works if the folder is
  // renamed meanwhile.
  WorkingFolderKept() : fd_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("cannot keep the working folder: ") + std::strerror(errno));
  }
  ~WorkingFolderKept() {
    // Back to a folder held open: fails only if it was made unreadable meanwhile.
    (void)!fchdir(fd_);
    close(fd_);
  }
  WorkingFolderKept(const WorkingFolderKept&) = delete;
  WorkingFolderKept& operator=(const WorkingFolderKept&) = delete;

 private:
  int fd_;
};

}  // namespace

void DictionaryFolder::Within(const std::function<void()>& call) const {
  if (folder_.empty()) return call();
  // Made before chdir, so that it records the old folder; its destructor goes back even when
  // `call` throws. The working folder belongs to the whole process, so other threads see the
  // change too.
  const WorkingFolderKept kept;
  if (chdir(folder_.c_str()) != 0) {
    throw std::runtime_error(folder_ + ": cannot enter the dictionary's folder: " + std::strerror(errno));
  }
  call();
}

bool DictionaryFolder::HasDictionary() const {
  const std::filesystem::path ini = std::filesystem::path(folder_.empty() ? "." : folder_) / "ini";
  return HoldsDictionaryFile(ini) || HoldsDictionaryFile(ini / "roreri");
}

std::string DictionaryFolder::IniFolder() const {
  std::error_code error;
  const auto whole = std::filesystem::absolute(folder_.empty() ? "." : folder_, error);
  return ((error ? std::filesystem::path(folder_) : whole) / "ini").lexically_normal().string();
}

// For id 12 and type "abc" the order is ini/12.yaml, ini/12.ini, ini/abc.yaml, ini/abc.ini, then
// the same four names in ini/roreri.
std::string DictionaryFolder::FileFor(unsigned dataId, const std::string& deviceType) const {
  const std::filesystem::path ini = std::filesystem::path(folder_.empty() ? "." : folder_) / "ini";
  for (const std::filesystem::path& folder : {ini, ini / "roreri"}) {
    for (const std::string& name : {std::to_string(dataId), deviceType}) {
      for (const char* extension : {".yaml", ".ini"}) {
        const std::filesystem::path file = folder / (name + extension);
        if (access(file.c_str(), F_OK) == 0) return file.string();
      }
    }
  }
  return "";
}
