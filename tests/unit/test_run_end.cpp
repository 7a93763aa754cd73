#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/run_end.h"
#include "core/catalogue.h"

namespace {

struct Row {
  const char* name;
  Progress progress;
  RunEnd end;
  std::string line;
};

constexpr Progress kClientNotMade{false, 0};
Progress atStep(std::size_t step) { return Progress{true, step}; }
// The last row, and where the run stands once every step is done.
constexpr std::size_t kLastStep = kIndexCatalogue.size() - 1;
constexpr std::size_t kEveryStepDone = kIndexCatalogue.size();

TEST(RunEndTest, TheLastLineNamesWhatFailedWhereTheRunStood) {
  const std::string connect = "❌ Mongo connect error: ";
  const std::string steps = "❌ ensureIndexes error: ";
  const std::vector<Row> rows{
      {"succeeded", atStep(kEveryStepDone), ending::Succeeded{},
       "✅ MongoDB indexes ensured successfully"},
      {"connect failed, as reported", kClientNotMade,
       ending::ConnectFailed{"No suitable servers found"}, connect + "No suitable servers found"},
      {"steps failed, as reported", atStep(2),
       ending::StepsFailed{"ensureProductBondIndexes error: create indexes failed: x"},
       steps + "ensureProductBondIndexes error: create indexes failed: x"},
      {"not started", kClientNotMade, ending::NotStarted{"Resource temporarily unavailable"},
       connect +
           "[E702] the MongoDB driver could not be started: Resource temporarily unavailable"},
      {"deadline while connecting", kClientNotMade, ending::DeadlineExceeded{},
       connect + "[E701] deadline exceeded"},
      {"deadline in the first step", atStep(0), ending::DeadlineExceeded{},
       steps + "ensureProductFundIndexes error: create indexes failed: [E701] deadline exceeded"},
      {"signal in the third step", atStep(2), platform::EndedBySignal{"SIGSEGV"},
       steps + "ensureProductBondIndexes error: create indexes failed: [E703] the MongoDB driver "
               "stopped "
               "unexpectedly (SIGSEGV)"},
      {"exception in the last step", atStep(kLastStep), platform::EndedByException{0xC0000005},
       steps + std::string{kIndexCatalogue[kLastStep].step} +
           " error: create indexes failed: [E703] the MongoDB driver stopped unexpectedly "
           "(exception "
           "0xC0000005)"},
      {"exception 0xC0000409 while connecting", kClientNotMade,
       platform::EndedByException{0xC0000409},
       connect + "[E703] the MongoDB driver stopped unexpectedly (exception 0xC0000409)"},
      {"an end the system cannot tell, in the second step", atStep(1), platform::EndUnknown{},
       steps +
           "ensureProductManualFundIndexes error: create indexes failed: [E703] the MongoDB driver "
           "stopped unexpectedly (unknown end)"},
      {"exit status while connecting", kClientNotMade, platform::Exited{3},
       connect + "[E703] the MongoDB driver stopped unexpectedly (exit status 3)"},
      {"exit status 0 after every step", atStep(kEveryStepDone), platform::Exited{0},
       steps + "[E703] the MongoDB driver stopped unexpectedly (exit status 0)"},
      {"memory in the second step", atStep(1), ending::TooMuchMemory{160u << 20},
       steps + "ensureProductManualFundIndexes error: create indexes failed: [E704] the MongoDB "
               "driver was stopped: it took more than 160 MB of memory"},
      {"memory while connecting", kClientNotMade, ending::TooMuchMemory{160u << 20},
       connect + "[E704] the MongoDB driver was stopped: it took more than 160 MB of memory"},
      {"unreadable report in the fifth step", atStep(4), ending::UnreadableReport{},
       steps + "ensureProductETFIndexes error: create indexes failed: [E703] the MongoDB driver "
               "stopped "
               "unexpectedly (a report that cannot be read)"},
      {"reports closed while connecting", kClientNotMade, ending::ReportsClosed{},
       connect + "[E703] the MongoDB driver stopped unexpectedly (it closed its reports)"},
      {"a step past the catalogue", atStep(200), ending::DeadlineExceeded{},
       steps + "[E701] deadline exceeded"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(endLine(row.progress, row.end), row.line) << row.name;
    EXPECT_EQ(failed(row.end), row.line.starts_with("❌")) << row.name;
  }
}

// The console side's own crash (last_word.h) reads as the driver's does, as
// the tool's.
TEST(RunEndTest, ACrashOfTheConsoleSideFailsWhereTheRunStood) {
  const struct {
    Progress progress;
    const char* what;
    std::string line;
  } rows[] = {
      {kClientNotMade, "SIGSEGV",
       "❌ Mongo connect error: [E705] the tool stopped unexpectedly (SIGSEGV)"},
      {atStep(0), "exception 0xC0000005",
       "❌ ensureIndexes error: ensureProductFundIndexes error: create indexes failed: [E705] the "
       "tool stopped unexpectedly (exception 0xC0000005)"},
      {atStep(kEveryStepDone), "SIGABRT",
       "❌ ensureIndexes error: [E705] the tool stopped unexpectedly (SIGABRT)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(crashLine(row.progress, row.what), row.line) << row.what;
  }
}

}  // namespace
