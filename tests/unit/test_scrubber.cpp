#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection_string.h"
#include "core/scrubber.h"

namespace {

struct ScrubCase {
  std::string uri;
  std::string message;  // As the driver says it.
  std::string scrubbed;
};

// The secrets given in their forms, and what is shown anyway, without a
// connection string to read them from.
TEST(ScrubberTest, MasksRunsOfTheSecretsItIsGiven) {
  const Scrubber scrubber{{"Xq7Zv9Wj", "Kp3"}, {"mongodb://u:****@xq7z/"}};
  const struct {
    std::string message;
    std::string scrubbed;
  } cases[] = {
      {"token Xq7Zv9Wj here", "token **** here"},
      // Four glued to other letters, in another case.
      {"aZV9Wjb", "a****b"},
      // A whole shorter secret, as a word of its own, but not inside one.
      {"pin Kp3 ok", "pin **** ok"},
      {"pin xKp3y ok", "pin xKp3y ok"},
      // What is shown anyway stays readable.
      {"host xq7z", "host xq7z"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrubber.scrub(c.message), c.scrubbed) << c.message;
}

TEST(ScrubberTest, HidesWholeCharactersAndNothingWithoutSecrets) {
  // Four bytes of "xyzé" end inside the "è" of the message: all of
  // it goes.
  EXPECT_EQ((Scrubber{{"xyz\u00e9"}, {}}.scrub("a xyz\u00e8 b")), "a **** b");
  EXPECT_EQ(Scrubber{}.scrub("Xq7Zv9Wj \x1b"), "Xq7Zv9Wj \x1b");
}

struct GluedCase {
  std::string message;
  std::string scrubbed;
};

// Password Zq8#Vt4!Lp: no run of four of its characters shows, whatever
// stands next to it and however it is written.
TEST(ScrubberTest, ScrubsRunsOfFourGluedToAnything) {
  const ConnectionString uri{"mongodb://u:Zq8%23Vt4!Lp@h/TALVO"};
  const GluedCase cases[] = {
      {"password mismatch near 'xZq8#V'", "password mismatch near 'x****'"},
      {"\x1b[31mZq8#Vt4!Lp\x1b[0m", "\x1b[31m****\x1b[0m"},
      {"aZq8#Vt4!Lp", "a****"},
      {"Zq8#Vt4!Lpx", "****x"},
      {"9Vt4!L9", "9****9"},
      {"ZQ8#VT4!LP zq8#vt4!lp", "**** ****"},
      // Percent-encoded, in either case of hex digit, and as a log line or
      // JSON escapes it.
      {"Zq8%23Vt4%21Lp", "****"},
      {"uri=u:zq8%23vt4%21lp@h", "uri=u:****@h"},
      {"q8\\u0023Vt", "****"},
      {"near q8\\x23Vt", "near ****"},
      // Three at a word boundary, as before; three glued are not told apart
      // from other text.
      {"near 'Zq8' end", "near '****' end"},
      {"xZq8y Lpx", "xZq8y Lpx"},
      // Runs that overlap or touch make one mask.
      {"Zq8#Vt4#Vt4!Lp", "****"},
      {"Zq8#V Vt4!L", "**** ****"},
      // Other text stays as it was.
      {"Authentication failed.", "Authentication failed."},
  };
  for (const GluedCase& c : cases) EXPECT_EQ(uri.scrub(c.message), c.scrubbed) << c.message;
}

// Each row: DB_URI, a message that quotes its secret, and the message
// scrubbed.
TEST(ScrubberTest, ScrubsRunsOfFourInEveryForm) {
  const ScrubCase cases[] = {
      // A control character in the password: raw, as the log shows it, as
      // JSON writes it.
      {"mongodb://u:Zq8%1BVt4@h", "pw xZq8\x1bVt4y", "pw x****y"},
      {"mongodb://u:Zq8%1BVt4@h", "pw xq8\\x1bVy", "pw x****y"},
      {"mongodb://u:Zq8%1BVt4@h", "pw xq8\\u001bVy", "pw x****y"},
      {"mongodb://u:Zq8%0AVt4@h", "pw xq8\\nVy", "pw x****y"},
      // Letters beyond ASCII, in the other case.
      {"mongodb://u:%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C@h",
       "x\u041f\u0410\u0420\u041e\u041b\u042cy", "x****y"},
      {"mongodb://u:\u00f6l-\u00e4pfel@h", "x\u00d6L-\u00c4PFELy", "x****y"},
      {"mongodb://u:\u0142\u00f3d\u017a@h", "w \u0141\u00d3D\u0179!", "w ****!"},
      // Option secrets too.
      {"mongodb://h/?proxyPassword=Qz8Jw5Kp", "errQZ8JW5kp!", "err****!"},
      {"mongodb://h/?authMechanismProperties=AWS_SESSION_TOKEN:tok%21Xq7Zv", "bad tok!Xq7Zv9",
       "bad ****9"},
  };
  for (const ScrubCase& c : cases) {
    EXPECT_EQ(ConnectionString{c.uri}.scrub(c.message), c.scrubbed) << c.uri << " " << c.message;
  }
}

}  // namespace
