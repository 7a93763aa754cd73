#include <gtest/gtest.h>

#include <string>

#include "driver/driver_error.h"
#include "seam/driver_seam.h"

namespace {

TEST(DriverErrorTest, WarningsFollowTheMessageScrubbedOfThePassword) {
  const ConnectionString uri{"mongodb://u:Xq7Zv9Wj@h1,h2/TALVO"};
  EXPECT_EQ(shown(uri, seam::driverWords("Invalid URI", {"Failed to resolve 'xq7zv9wj'", "second"}))
                .message(),
            "Invalid URI: Failed to resolve '****'; second");
  EXPECT_EQ(seam::driverWords("", {"only a warning"}), "only a warning");
  EXPECT_EQ(seam::driverWords("alone", {}), "alone");
}

TEST(DriverErrorTest, AnEndlessMessageKeepsItsStartAndSaysWhatWasCut) {
  std::string seeds = "No suitable servers found:";
  while (seeds.size() < 80000) seeds += " [connection refused calling hello on '127.0.0.1:1']";
  const std::string shown = bounded(seeds);
  const std::string note =
      " ... (" + std::to_string(seeds.size() - kMaxDriverMessageBytes) + " more bytes cut)";
  EXPECT_EQ(shown, seeds.substr(0, kMaxDriverMessageBytes) + note);

  // A text of exactly the limit is kept whole and gets no note.
  EXPECT_EQ(bounded(seeds.substr(0, kMaxDriverMessageBytes)),
            seeds.substr(0, kMaxDriverMessageBytes));
}

TEST(DriverErrorTest, EscapedTextIsCutByTheWidthItShows) {
  // name, one unit, its shown width
  struct Case {
    const char* name;
    std::string unit;
    std::size_t width;
  };
  for (const Case& c : {Case{"control byte", "\x01", 4}, Case{"invalid UTF-8", "\xff", 4},
                        Case{"C1 control", "\xc2\x9b", 6}, Case{"line end", "\n", 2}}) {
    std::string message;
    while (message.size() < 1000000) message += c.unit;
    const std::string shown = bounded(message);
    // The division comes first, so only whole units count. With a limit of 600, the C1 control
    // (two bytes, shown as six) would keep 600 / 6 * 2 = 200 bytes.
    const std::size_t kept = kMaxDriverMessageBytes / c.width * c.unit.size();
    EXPECT_EQ(shown.substr(0, kept), message.substr(0, kept)) << c.name;
    EXPECT_EQ(shown.substr(kept),
              " ... (" + std::to_string(message.size() - kept) + " more bytes cut)")
        << c.name;
  }
}

TEST(DriverErrorTest, TheCutNeverSplitsACharacter) {
  // "用" is three bytes; placed so that the limit falls inside it.
  const std::string message = std::string(kMaxDriverMessageBytes - 1, 'a') + "用戶" + "tail";
  const std::string shown = bounded(message);
  // The limit leaves room for one byte of the character, so all three go and the note starts one
  // byte early; 5 is the length of " ... ".
  EXPECT_EQ(shown.substr(0, kMaxDriverMessageBytes - 1 + 5),
            std::string(kMaxDriverMessageBytes - 1, 'a') + " ... ");
}

TEST(DriverErrorTest, APhraseGoesWithTheSeparatorThatJoinsIt) {
  struct Case {
    const char* message;
    const char* expected;
  };
  constexpr std::string_view phrase = "`serverSelectionTimeoutMS` expired";
  for (const Case& c : {
           Case{"No suitable servers found: `serverSelectionTimeoutMS` expired: [refused]",
                "No suitable servers found: [refused]"},
           Case{"No suitable servers found: `serverSelectionTimeoutMS` expired",
                "No suitable servers found"},
           Case{"No suitable servers found (`serverSelectionTryOnce` set): [refused]",
                "No suitable servers found (`serverSelectionTryOnce` set): [refused]"},
       }) {
    EXPECT_EQ(seam::withoutPhrase(c.message, phrase), c.expected) << c.message;
  }
}

}  // namespace
