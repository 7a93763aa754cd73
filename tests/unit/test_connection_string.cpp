#include <gtest/gtest.h>

#include "connection_string.h"

namespace {

struct MaskCase {
  const char* uri;
  const char* masked;
};

TEST(ConnectionStringTest, MasksThePasswordAndNothingElse) {
  const MaskCase cases[] = {
      {"", ""},
      {"mongodb://localhost:27017", "mongodb://localhost:27017"},
      {"mongodb://alice@h1,h2/TALVO", "mongodb://alice@h1,h2/TALVO"},
      {"mongodb://alice:s3cret@h1:27017,h2:27018/TALVO?authMechanism=PLAIN&authSource=%24external",
       "mongodb://alice:****@h1:27017,h2:27018/TALVO?authMechanism=PLAIN&authSource=%24external"},
      {"mongodb+srv://alice:s3cret@cluster.example.net/TALVO",
       "mongodb+srv://alice:****@cluster.example.net/TALVO"},
      {"mongodb://alice:p%40ss%3Aw%2Fd@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://:s3cret@h", "mongodb://:****@h"},
      {"mongodb://alice:@h", "mongodb://alice:@h"},
      // Unescaped '@', ':' or '/' in the password: the whole of it is masked.
      {"mongodb://alice:p@ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa:ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa/ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa?ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      // No scheme: still no password shown.
      {"alice:s3cret@h", "alice:****@h"},
      // A port is not a password.
      {"mongodb://alice@h:27017/TALVO", "mongodb://alice@h:27017/TALVO"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(ConnectionString{c.uri}.masked(), c.masked) << c.uri;
  }
}

struct ScrubCase {
  const char* uri;
  const char* message;
  const char* scrubbed;
};

TEST(ConnectionStringTest, ScrubsEveryTraceOfThePasswordFromMessages) {
  const ScrubCase cases[] = {
      // The driver quotes a password with an unescaped ':'.
      {"mongodb://u:pa:ss@h", "Password \"pa:ss\" must not have unescaped chars.",
       "Password \"****\" must not have unescaped chars."},
      // An unescaped '@' turns the password's tail into a host name, which
      // errors quote lower-cased.
      {"mongodb://u:sec@RET99@h/TALVO", "connection refused calling hello on 'ret99@h:27017'",
       "connection refused calling hello on '****@h:27017'"},
      // An unescaped '/' cuts the password into a port and a database name.
      {"mongodb://u:pass/word@h/TALVO", "Could not parse address u:pass: Port could not be parsed",
       "Could not parse address u:****: Port could not be parsed"},
      // Percent-decoded as the driver uses it.
      {"mongodb://u:caf%C3%A9-x@h", "bad credential café-x here", "bad credential **** here"},
      // Only whole words: a piece inside another word is not a trace.
      {"mongodb://u:ss@h", "No suitable servers found: class", "No suitable servers found: class"},
      {"mongodb://u:s3cret@h", "nothing secret here", "nothing secret here"},
      {"mongodb://u@h", "user u at h", "user u at h"},
  };
  for (const ScrubCase& c : cases) {
    EXPECT_EQ(ConnectionString{c.uri}.scrub(c.message), c.scrubbed) << c.uri;
  }
}

}  // namespace
