/*
 * Checks the one line that closes a run, made from how far the run got and how it ended. Progress
 * picks the prefix, connecting or ensuring indexes, and inside a step it also adds that step's
 * name. The texts of ConnectFailed and StepsFailed follow the prefix as they are, while the other
 * failures get a text of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_end.h"

namespace {

struct Row {
  const char* name;
  Progress progress;
  RunEnd end;
  std::string line;
};

// The first member tells whether the connection stood, the second is the step under way.
constexpr Progress kNotConnected{false, 0};
// Steps count from zero: atStep(2) is the third step, atStep(8) the last, and atStep(9) means that
// all nine are done.
Progress atStep(std::size_t step) { return Progress{true, step}; }

TEST(RunEndTest, TheLastLineNamesWhatFailedWhereTheRunStood) {
  const std::string connect = "❌ Mongo connect error: ";
  const std::string steps = "❌ ensureIndexes error: ";
  // Steps 9 and 200 have no name in the catalogue, so their lines go straight from the prefix to
  // the cause. Exit status 0 is still a failure, because an exit alone does not report success.
  // The memory limit is given in bytes: 160u << 20 is 167772160, shown as 160 MB.
  const std::vector<Row> rows{
      {"succeeded", atStep(9), ending::Succeeded{}, "✅ MongoDB indexes ensured successfully"},
      {"connect failed, as reported", kNotConnected,
       ending::ConnectFailed{"No suitable servers found"}, connect + "No suitable servers found"},
      {"steps failed, as reported", atStep(2),
       ending::StepsFailed{"ensureProductBondIndexes error: create indexes failed: x"},
       steps + "ensureProductBondIndexes error: create indexes failed: x"},
      {"not started", kNotConnected, ending::NotStarted{"Resource temporarily unavailable"},
       connect + "the MongoDB driver could not be started: Resource temporarily unavailable"},
      {"deadline while connecting", kNotConnected, ending::DeadlineExceeded{},
       connect + "deadline exceeded"},
      {"deadline in the first step", atStep(0), ending::DeadlineExceeded{},
       steps + "ensureProductFundIndexes error: create indexes failed: deadline exceeded"},
      {"signal in the third step", atStep(2), platform::Killed{"SIGSEGV"},
       steps + "ensureProductBondIndexes error: create indexes failed: the MongoDB driver stopped "
               "unexpectedly (SIGSEGV)"},
      {"exception in the last step", atStep(8), platform::Killed{"exception 0xC0000005"},
       steps + "ensureCompanyIndexes error: create indexes failed: the MongoDB driver stopped "
               "unexpectedly (exception 0xC0000005)"},
      {"exit status while connecting", kNotConnected, platform::Exited{3},
       connect + "the MongoDB driver stopped unexpectedly (exit status 3)"},
      {"exit status 0 after every step", atStep(9), platform::Exited{0},
       steps + "the MongoDB driver stopped unexpectedly (exit status 0)"},
      {"memory in the second step", atStep(1), ending::TooMuchMemory{160u << 20},
       steps + "ensureProductManualFundIndexes error: create indexes failed: the MongoDB driver "
               "was stopped: it took more than 160 MB of memory"},
      {"memory while connecting", kNotConnected, ending::TooMuchMemory{160u << 20},
       connect + "the MongoDB driver was stopped: it took more than 160 MB of memory"},
      {"unreadable report in the fifth step", atStep(4), ending::UnreadableReport{},
       steps + "ensureProductETFIndexes error: create indexes failed: the MongoDB driver stopped "
               "unexpectedly (a report that cannot be read)"},
      {"reports closed while connecting", kNotConnected, ending::ReportsClosed{},
       connect + "the MongoDB driver stopped unexpectedly (it closed its reports)"},
      {"a step past the catalogue", atStep(200), ending::DeadlineExceeded{},
       steps + "deadline exceeded"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(endLine(row.progress, row.end), row.line) << row.name;
    // The expected verdict is read off the line's own mark, so a row cannot show ❌ while failed()
    // says the run went well, or the reverse.
    EXPECT_EQ(failed(row.end), row.line.starts_with("❌")) << row.name;
  }
}

}  // namespace
