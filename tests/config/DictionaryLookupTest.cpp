/*
 * Checks which dictionary file a data id and model lead to, and what the search prints. Each test
 * fills a temporary directory with empty files; Find returns the chosen path and hands the
 * captured stdout back through log.
 */
#include <gtest/gtest.h>

#include "config/DictionaryFile.h"
#include "support/TempWorkDir.h"

namespace {

std::string Find(std::uint32_t id, const std::string& type, std::string& log) {
  testing::internal::CaptureStdout();
  const std::string chosen = FindDictionaryFile(id, type);
  log = testing::internal::GetCapturedStdout();
  return chosen;
}

}  // namespace

TEST(DictionaryLookup, TriesTheEightCandidatesInOrder) {
  const std::string all[] = {
      "ini/42.yaml",        "ini/42.ini",        "ini/tavik.yaml",        "ini/tavik.ini",
      "ini/roreri/42.yaml", "ini/roreri/42.ini", "ini/roreri/tavik.yaml", "ini/roreri/tavik.ini",
  };
  // With candidates i.. present, candidate i is chosen.
  for (std::size_t first = 0; first < 8; ++first) {
    SCOPED_TRACE(all[first]);
    TempWorkDir dir;
    // With first = 2 the six files from ini/tavik.yaml on exist, and that one must win.
    for (std::size_t i = first; i < 8; ++i) dir.Write(all[i], "");
    std::string log;
    EXPECT_EQ(Find(42, "tavik", log), "./" + all[first]);
    EXPECT_EQ(log, "parse ini/yaml filename:./" + all[first] + "\n");
  }
}

TEST(DictionaryLookup, LogsWhenNoFileIsFound) {
  TempWorkDir dir;
  dir.Write("ini/7.ini", "");  // another data id
  std::string log;
  // The largest 32-bit id has to be printed unsigned, not as -1.
  EXPECT_EQ(Find(4294967295u, "tavik", log), "");
  EXPECT_EQ(log,
            "data_id:4294967295 model:tavik b ini not found\n"
            "parse ini/yaml filename:\n");
}
