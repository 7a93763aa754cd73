#include <gtest/gtest.h>

#include "core/log.h"

namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LogTest, FormatsTheLocalTimeThenTheMessageOnOneLine) {
  struct Case {
    std::tm time;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {at(2026, 1, 2, 3, 4, 5), "DB_URI: ", "2026/01/02 03:04:05 DB_URI: \n"},
      {at(2026, 12, 31, 23, 59, 59), "✅ MongoDB indexes ensured successfully",
       "2026/12/31 23:59:59 ✅ MongoDB indexes ensured successfully\n"},
      // A message that ends with a line end gets no second one.
      {at(2026, 7, 8, 0, 0, 0), "Collection: company, Indexes created/ensured: [ID_1]\n",
       "2026/07/08 00:00:00 Collection: company, Indexes created/ensured: [ID_1]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(c.time, c.message), c.line);
  }
}

// A crash's stamp, made without the C library, is the one a log line shows.
TEST(LogTest, AStampFromTheClockSecondsIsTheLogLinesStamp) {
  const std::tm times[] = {
      at(1970, 1, 1, 0, 0, 0), at(1999, 12, 31, 23, 59, 59), at(2000, 2, 29, 12, 0, 1),
      at(2026, 3, 1, 0, 0, 0), at(2026, 12, 31, 23, 59, 59), at(2100, 2, 28, 23, 59, 59),
      at(2100, 3, 1, 0, 0, 0), at(1969, 12, 31, 23, 59, 59), at(9999, 12, 31, 23, 59, 59),
  };
  for (const std::tm& time : times) {
    const std::string line = formatLogLine(time, "x");
    char stamp[kStampBytes];
    writeStamp(clockSeconds(time), stamp);
    EXPECT_EQ(std::string(stamp, kStampBytes), line.substr(0, kStampBytes)) << line;
  }
  // The count itself, against known values.
  EXPECT_EQ(clockSeconds(at(1970, 1, 1, 0, 0, 0)), 0);
  EXPECT_EQ(clockSeconds(at(2000, 3, 1, 0, 0, 0)), 951868800);
  EXPECT_EQ(clockSeconds(at(1969, 12, 31, 23, 59, 59)), -1);
}

TEST(LogTest, EveryLineIsOneLine) {
  struct Case {
    const char* message;
    const char* shown;  // Between the time stamp and the line end.
  };
  const Case cases[] = {
      // A connection string or a driver message forging lines of its own.
      {"DB_URI: mongodb://us\ner:****@h", "DB_URI: mongodb://us\\ner:****@h"},
      {"DB_URI: mongodb://u:****@h/?appname=x\r\n2026/01/01 00:00:00 \xe2\x9c\x85 MongoDB",
       "DB_URI: mongodb://u:****@h/?appname=x\\r\\n2026/01/01 00:00:00 \xe2\x9c\x85 MongoDB"},
      {"❌ Mongo connect error: [Failed to resolve 'ho\nst']",
       "❌ Mongo connect error: [Failed to resolve 'ho\\nst']"},
      // Only the last line end is the message's own; the ones before it are not.
      {"a\n\n", "a\\n"},
      {"a\r\n", "a\\r"},
      // Other C0 and C1 controls, DEL, and the Unicode line separators.
      {"tab\there \x1b[2J \x7f \x01", "tab\\there \\x1b[2J \\x7f \\x01"},
      {"\xc2\x85 \xc2\x9b \xe2\x80\xa8 \xe2\x80\xa9", "\\u0085 \\u009b \\u2028 \\u2029"},
      // Invalid UTF-8, byte by byte: stray, cut, overlong, surrogate, past U+10FFFF.
      {"\xff \xe4\xb8 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
       "\\xff \\xe4\\xb8 \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
      // Valid UTF-8 as it is.
      {"使用者 主機 café ✅ 😀 \\n", "使用者 主機 café ✅ 😀 \\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(at(2026, 1, 2, 3, 4, 5), c.message),
              std::string{"2026/01/02 03:04:05 "} + c.shown + "\n")
        << c.message;
  }
}

TEST(LogTest, FormatsListsInSquareBracketsSeparatedByBlanks) {
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(formatList({"BOND_ID_1"}), "[BOND_ID_1]");
  EXPECT_EQ(formatList({"a", "b", "c"}), "[a b c]");
}

}  // namespace
