#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ReportTest, ReportsSurviveAnySplitOfTheirBytes) {
  const std::vector<Report> sent{
      {ReportKind::kConnected, ""},
      {ReportKind::kStepDone, "Collection: product_fund, Indexes created/ensured: [FUND_ID_1]\n"},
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
    }
    EXPECT_FALSE(reader.partial());
  }
}

TEST(ReportTest, BytesThatAreNoReportBreakTheStreamWhereTheyStand) {
  const std::string oversized = std::string{"L"} + std::string("\xff\xff\xff\x7f", 4);
  for (const std::string& garbage :
       {std::string{"precondition failed"}, oversized, std::string{"\0\0\0\0\0", 5}}) {
    ReportReader reader;
    reader.feed(encodeReport({ReportKind::kConnected, ""}));
    reader.feed(garbage);
    reader.feed(encodeReport({ReportKind::kSucceeded, ""}));
    // What came before the garbage still counts; nothing after it does.
    auto first = reader.next();
    ASSERT_TRUE(first.has_value()) << garbage;
    EXPECT_EQ(first->kind, ReportKind::kConnected);
    EXPECT_TRUE(reader.broken()) << garbage;
    EXPECT_FALSE(reader.next().has_value()) << garbage;
  }
}

TEST(ReportTest, AnUnfinishedReportWaitsForTheRest) {
  const std::string bytes = encodeReport({ReportKind::kConnectFailed, "no servers"});
  ReportReader reader;
  reader.feed(bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_TRUE(reader.partial());
}

TEST(ReportTest, OnlyTheDriverSidesOwnArgumentsMakeAWorker) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds{10};
  std::vector<std::string> arguments = workerArguments(deadline);
  std::vector<char*> argv{const_cast<char*>("ensure-indexes")};
  for (std::string& arg : arguments) argv.push_back(arg.data());
  auto given = workerDeadline(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(*given - deadline).count(), 0);

  char name[] = "ensure-indexes";
  char flag[] = "--driver-side";
  char bad[] = "12x";
  char other[] = "--help";
  char* tooFew[] = {name, flag};
  char* badTicks[] = {name, flag, bad};
  char* operatorArgs[] = {name, other, bad};
  EXPECT_FALSE(workerDeadline(1, tooFew).has_value());
  EXPECT_FALSE(workerDeadline(2, tooFew).has_value());
  EXPECT_FALSE(workerDeadline(3, badTicks).has_value());
  EXPECT_FALSE(workerDeadline(3, operatorArgs).has_value());
}

}  // namespace
