#include <gtest/gtest.h>

#include <string>

#include "core/escapes.h"

namespace {

std::string shown(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) i += appendShown(text, i, out);
  return out;
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) i += appendDecoded(text, i, out);
  return out;
}

// What a log line shows, decoded, is the text again: the scrubber finds a
// secret in a message whichever way it is written.
TEST(EscapesTest, DecodingUndoesWhatALogLineShows) {
  const char* const texts[] = {
      "plain text",
      "line\nend\r\ttab",
      "\x1b[2J \x7f \x01 end",
      "\xc2\x85 \xc2\x9b \xe2\x80\xa8 \xe2\x80\xa9",
      "\xff \xe4\xb8 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
      "使用者 café ✅ 😀",
  };
  for (const char* text : texts) EXPECT_EQ(decoded(shown(text)), text) << shown(text);
}

TEST(EscapesTest, DecodesPercentLogAndJsonEscapes) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"%23%2c%2C", "#,,"},
      {"\\n\\r\\t\\\\", "\n\r\t\\"},
      {"\\x1B\\u00e9\\u2028", "\x1b\u00e9\u2028"},
      // Broken escapes stay as they are.
      {"%2 %zz \\q \\x1 \\u12", "%2 %zz \\q \\x1 \\u12"},
      {"100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.decoded) << c.text;
}

TEST(EscapesTest, ReadsHexDigitsInEitherCase) {
  EXPECT_EQ(hexValue('0'), 0);
  EXPECT_EQ(hexValue('9'), 9);
  EXPECT_EQ(hexValue('a'), 10);
  EXPECT_EQ(hexValue('F'), 15);
  EXPECT_EQ(hexValue('g'), -1);
  EXPECT_EQ(hexValue('%'), -1);
}

}  // namespace
