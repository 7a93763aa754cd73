#include <gtest/gtest.h>

#include "log.h"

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
      {at(2026, 7, 8, 0, 0, 0), "two\nlines", "2026/07/08 00:00:00 two\nlines\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(c.time, c.message), c.line);
  }
}

TEST(LogTest, FormatsListsInSquareBracketsSeparatedByBlanks) {
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(formatList({"BOND_ID_1"}), "[BOND_ID_1]");
  EXPECT_EQ(formatList({"a", "b", "c"}), "[a b c]");
}

}  // namespace
