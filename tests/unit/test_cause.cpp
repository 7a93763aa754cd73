#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/cause.h"

namespace {

// An operator finds a ❌ line's meaning by its name, in either guide.
TEST(CauseTest, EachNameIsExplainedOnceInBothGuides) {
  std::set<std::string> names;
  for (cause::Name name : cause::kAll) {
    EXPECT_TRUE(std::regex_match(std::string{name}, std::regex{"E[1-7][0-9]{2}"})) << name;
    EXPECT_TRUE(names.insert(std::string{name}).second) << name << " is given twice";
  }
  for (const char* guide : {"operator-guide.en.md", "operator-guide.zh-TW.md"}) {
    std::ifstream in{std::string{ENSURE_INDEXES_DOCS_DIR} + "/" + guide};
    ASSERT_TRUE(in) << guide;
    std::map<std::string, int> entries;
    const std::regex entry{"^  (E[0-9]{3}) .*"};
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, entry)) ++entries[m[1]];
    }
    for (const std::string& name : names) EXPECT_EQ(entries[name], 1) << guide << ": " << name;
    for (const auto& [name, count] : entries) {
      EXPECT_TRUE(names.contains(name))
          << guide << " explains " << name << ", which the tool never gives";
    }
  }
}

}  // namespace
