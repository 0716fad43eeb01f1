#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The rename needs only the folder's permission: a file made read-only, or
// one reached through a link, would be replaced without it. Both are
// refused and left as they were; root, whom a mode of 444 does not stop
// writing, is refused too.
TEST(WholeFile, AReadOnlyFileOrALinkIsNotReplaced) {
  const TempWorkDir dir;
  const auto make = [](const char* path, const char* text) {
    std::FILE* file = std::fopen(path, "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::fclose(file);
  };
  make("kept.json", "kept\n");
  std::filesystem::permissions("kept.json", std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
  make("target.json", "target\n");
  std::filesystem::create_symlink("target.json", "link.json");
  // A link left where the file is written first: not followed either.
  make("elsewhere.json", "elsewhere\n");
  std::filesystem::create_symlink("elsewhere.json", "site.json.part");
  const struct {
    const char* path;
    const char* said;
    const char* kept;  // the file that must hold what it held
    const char* text;
  } cases[] = {{"kept.json", "read-only", "kept.json", "kept\n"},
               {"link.json", "symbolic link", "target.json", "target\n"},
               {"site.json", "", "elsewhere.json", "elsewhere\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteWholeFile(c.path, "{}\n");
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(std::string(c.path) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.said), std::string::npos) << what;
    }
    std::ifstream in(c.kept);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, c.text);
  }
  EXPECT_TRUE(std::filesystem::is_symlink("link.json"));
  EXPECT_FALSE(std::filesystem::exists("kept.json.part"));

  // A file that may be written is replaced whole.
  make("open.json", "old\n");
  WriteWholeFile("open.json", "new\n");
  std::ifstream in("open.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "new\n");
}

// The rename would put a regular file in the place of whatever is there: a
// FIFO another program reads, or a device node (capture=/dev/null as
// root). Anything but a regular file is refused and left as it is.
TEST(WholeFile, WhatIsNoRegularFileIsNotReplaced) {
  const TempWorkDir dir;
  ASSERT_EQ(::mkfifo("pipe.json", 0666), 0) << std::strerror(errno);
  try {
    WriteWholeFile("pipe.json", "{}\n");
    ADD_FAILURE() << "written";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what, "pipe.json: not a regular file, not replaced");
  }
  EXPECT_TRUE(std::filesystem::is_fifo("pipe.json"));
  EXPECT_FALSE(std::filesystem::exists("pipe.json.part"));
}
