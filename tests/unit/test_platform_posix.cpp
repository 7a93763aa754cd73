#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/platform.h"

namespace {

using Clock = platform::Worker::Clock;

int signalToRaise = 0;  // Set before the fork: the worker's copy is read.

int raiseSignal(Clock::time_point /*deadline*/) {
  platform::protectProcess();  // No core file of the test.
  ::raise(signalToRaise);
  return 0;
}

int exitAtOnce(Clock::time_point /*deadline*/) { return 0; }

std::string howItEnded(const std::optional<platform::ProcessEnd>& end) {
  if (!end) return "(still running)";
  if (const auto* signal = std::get_if<platform::EndedBySignal>(&*end)) return signal->name;
  if (std::holds_alternative<platform::EndUnknown>(*end)) return "unknown end";
  if (const auto* exited = std::get_if<platform::Exited>(&*end)) {
    return "(exit status " + std::to_string(exited->status) + ")";
  }
  return "(an exception)";
}

// The name in "the MongoDB driver stopped unexpectedly (...)" for each way a
// worker can end other than by its own exit.
TEST(PosixWorkerTest, AWorkerThatDidNotExitIsNamedAsTheSystemNamesIt) {
  struct Row {
    int signal;  // 0: the worker exits, and is reaped behind the Worker's back.
    std::string name;
  };
  const std::vector<Row> rows{
      {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"},   {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGILL, "SIGILL"},   {SIGKILL, "SIGKILL"},   {SIGTERM, "SIGTERM"}, {SIGTRAP, "SIGTRAP"},
      {SIGSYS, "SIGSYS"},   {SIGUSR1, "signal 10"}, {0, "unknown end"},
  };
  for (const Row& row : rows) {
    signalToRaise = row.signal;
    std::string why;
    auto worker = platform::Worker::start(row.signal != 0 ? raiseSignal : exitAtOnce,
                                          Clock::now() + std::chrono::seconds{10}, why);
    ASSERT_NE(worker, nullptr) << why;
    if (row.signal == 0) ::waitpid(-1, nullptr, 0);
    EXPECT_EQ(howItEnded(worker->waitEnd(Clock::now() + std::chrono::seconds{10})), row.name)
        << row.name;
  }
}

}  // namespace
