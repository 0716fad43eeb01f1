/*
 * Checks that framing names such as 8N1 convert to parity and stop bits and back, that each
 * framing gives the right character length for timing, and that malformed names, parity words and
 * stop bit texts yield no value.
 */
#include <gtest/gtest.h>

#include "LineFraming.h"
#include "SerialTiming.h"

using line_framing::Framing;

TEST(LineFraming, NamesReadBackAsTheFramingTheyName) {
  struct Case {
    const char* name;
    Framing framing;
    int characterBits;
  };
  // A character is a start bit, 8 data bits, a parity bit unless 'N', and the stop bits: 8E2 makes
  // 1 + 8 + 1 + 2 = 12.
  const Case cases[] = {
      {"8N1", {'N', 1}, 10}, {"8E1", {'E', 1}, 11}, {"8O1", {'O', 1}, 11},
      {"8N2", {'N', 2}, 11}, {"8E2", {'E', 2}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_framing::Name(c.framing), c.name);
    const std::optional<Framing> read = line_framing::OfName(c.name);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, c.framing);
    EXPECT_EQ(serial_timing::CharacterBits(c.framing.parity, c.framing.stopBits), c.characterBits);
  }
  ASSERT_TRUE(line_framing::OfName("8e1").has_value());
  EXPECT_EQ(*line_framing::OfName("8e1"), (Framing{'E', 1}));
}

TEST(LineFraming, WordsOutOfTheRulesAreRefused) {
  // The whole text has to match, so a trailing space or digit is refused too.
  for (const char* name : {"", "8N", "8N3", "7E1", "8X1", "8N1 ", "8N10"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(line_framing::OfName(name).has_value());
  }
  for (const char* word : {"", "None", "e", "mark", "space"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(line_framing::ParityOfWord(word).has_value());
  }
  for (const char* text : {"", "0", "3", "1.5", "01"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(line_framing::StopBitsOfText(text).has_value());
  }
  EXPECT_EQ(line_framing::ParityOfWord("even"), 'E');
  EXPECT_EQ(line_framing::WordOfParity('O'), "odd");
}
