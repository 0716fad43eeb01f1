#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "commission/WholeFile.h"
#include "support/TempWorkDir.h"

// A site file or capture that cannot be written says why, as the system
// does, and leaves nothing beside it: the engineer learns it at the end of
// a scan or a capture and must know what to change.
TEST(WholeFile, AFileThatCannotBeWrittenSaysWhy) {
  const TempWorkDir dir;
  std::filesystem::create_directory("folder");
  const struct {
    const char* path;
    int error;
  } cases[] = {{"missing/site.json", ENOENT}, {"folder", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteWholeFile(c.path, "{}\n");
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.path), std::string::npos) << what;
      EXPECT_NE(what.find(std::strerror(c.error)), std::string::npos) << what;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_FALSE(std::filesystem::exists("folder.part"));
}
