#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/worker_command.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(WorkerCommandTest, OnlyTheDriverSidesOwnArgumentsMakeAWorker) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds{10};
  std::vector<std::string> arguments = workerArguments(deadline);
  std::vector<char*> argv{const_cast<char*>("ensure-indexes")};
  // The pointers borrow the strings' storage, so arguments must stay alive and unchanged until
  // workerDeadline returns.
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
  // With a count of 1 only the name is passed, though the array also holds the flag.
  EXPECT_FALSE(workerDeadline(1, tooFew).has_value());
  EXPECT_FALSE(workerDeadline(2, tooFew).has_value());
  EXPECT_FALSE(workerDeadline(3, badTicks).has_value());
  EXPECT_FALSE(workerDeadline(3, operatorArgs).has_value());
}

}  // namespace
