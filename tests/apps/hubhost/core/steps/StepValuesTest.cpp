// A step's count (pass=N, and the numbers of other steps) is decimal
// digits alone: a number parser skips leading spaces and wraps a minus
// sign after them, so " -1" would be a count of 2^64 - 1 passes.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/steps/StepValues.h"

TEST(ParseCount, DigitsAloneAreACount) {
  EXPECT_EQ(ParseCount("0", "pass=0"), 0u);
  EXPECT_EQ(ParseCount("007", "pass=007"), 7u);
  EXPECT_EQ(ParseCount("4294967295", "pass=4294967295"), 4294967295u);  // the most on 32 bits
  for (const char* text : {"", " 1", " -1", "-1", "+1", "\t2", "1 ", "0x10", "1.5", "1e3",
                           "99999999999999999999999"}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    try {
      ParseCount(text, "pass=x");
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("step \"pass=x\": \"") + text + "\" is not a whole number");
    }
  }
}
