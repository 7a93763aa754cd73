#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/report.h"

namespace {

TEST(ReportTest, ReportsSurviveAnySplitOfTheirBytes) {
  const std::vector<Report> sent{
      {ReportKind::kClientMade, ""},
      {ReportKind::kStepDone, "Collection: product_fund, Indexes created/ensured: [FUND_ID_1]\n",
       0},
      {ReportKind::kStepDone, "Collection: company, Indexes created/ensured: [ID_1]\n", 8},
      {ReportKind::kStepsFailed, std::string("nul\0inside, \xff and ❌", 20)},
      {ReportKind::kSucceeded, ""},
  };
  std::string bytes;
  for (const Report& report : sent) bytes += encodeReport(report);
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
    ReportReader reader;
    std::vector<Report> received;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      reader.feed(std::string_view{bytes}.substr(at, piece));
      ASSERT_FALSE(reader.broken());
      while (auto report = reader.next()) received.push_back(*report);
    }
    ASSERT_EQ(received.size(), sent.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(received[i].kind, sent[i].kind);
      EXPECT_EQ(received[i].text, sent[i].text);
      EXPECT_EQ(received[i].step, sent[i].step);
    }
    // Nothing of them is left over to spoil the next report.
    reader.feed(encodeReport({ReportKind::kClientMade, ""}));
    auto after = reader.next();
    ASSERT_TRUE(after.has_value()) << "pieces of " << piece;
    EXPECT_EQ(after->kind, ReportKind::kClientMade);
    EXPECT_FALSE(reader.next().has_value());
  }
}

TEST(ReportTest, BytesThatAreNoReportBreakTheStreamWhereTheyStand) {
  // A known kind with a text longer than any report's.
  const std::string oversized =
      static_cast<char>(ReportKind::kStepDone) + std::string("\0\xff\xff\xff\x7f", 5);
  for (const std::string& garbage :
       {std::string{"precondition failed"}, oversized, std::string{"\0\0\0\0\0", 5}}) {
    ReportReader reader;
    reader.feed(encodeReport({ReportKind::kClientMade, ""}));
    reader.feed(garbage);
    reader.feed(encodeReport({ReportKind::kSucceeded, ""}));
    // What came before the garbage still counts; nothing after it does.
    auto first = reader.next();
    ASSERT_TRUE(first.has_value()) << garbage;
    EXPECT_EQ(first->kind, ReportKind::kClientMade);
    EXPECT_TRUE(reader.broken()) << garbage;
    EXPECT_FALSE(reader.next().has_value()) << garbage;
  }
}

TEST(ReportTest, AnUnfinishedReportWaitsForTheRest) {
  const std::string bytes = encodeReport({ReportKind::kConnectFailed, "no servers"});
  ReportReader reader;
  // One byte short is unfinished, not broken: the reader must give nothing and still accept the
  // last byte.
  reader.feed(bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.broken());
  reader.feed(bytes.substr(bytes.size() - 1));
  auto report = reader.next();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->text, "no servers");
}

}  // namespace
