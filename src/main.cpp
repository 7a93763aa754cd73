// ensure-indexes: makes sure the product catalogue's collections in the TALVO
// database carry their secondary indexes, then waits for the operator.
//
// The process the operator starts is the console side (Supervisor): it owns
// the console, the deadline and the dialogue. It starts a worker process as
// the driver side (runDriverSide; a fork of itself on POSIX, the executable
// again on Windows), which runs the run sequence through the MongoDB driver
// and reports each event back.

#include <chrono>

#include "console/last_word.h"
#include "console/supervisor.h"
#include "core/connection_string.h"
#include "core/deadline.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/worker_command.h"
#include "driver/driver_log.h"
#include "driver/worker.h"
#ifdef ENSURE_INDEXES_PLANTED_FAULTS
#include "planted_fault.h"  // Test builds only: never in the shipped binary.
#endif

namespace {

constexpr auto kRunBudget = std::chrono::seconds{10};

}  // namespace

int main(int argc, char* argv[]) {
  platform::protectProcess();
  if (auto deadline = workerDeadline(argc, argv)) return runDriverSide(*deadline);

  Deadline ctx = Deadline::after(kRunBudget);
  platform::claimStandardStreams();
  last_word::begin();
#ifdef ENSURE_INDEXES_PLANTED_FAULTS
  plantFaults();
#endif
  Supervisor supervisor{ctx, runDriverSide};
  supervisor.start();

  // Masked once, here: only the masked form is ever shown. Masking asks the
  // driver's parser, which logs what it does not take (an unknown option):
  // kept off the console.
  DriverLog driverLog;
  const ConnectionString uri{platform::environment("DB_URI")};
  logLine("DB_URI: " + uri.masked());

  const bool hasError = supervisor.run() == Supervisor::Outcome::kFailed;

  platform::writeStdout(hasError ? last_word::kFailureSummary : last_word::kSuccessSummary);
  last_word::track(last_word::Stage::kSummaryWritten);
  platform::writeStdout(last_word::kPrompt);
  last_word::track(last_word::Stage::kPromptWritten);
  platform::awaitLine(last_word::kMaxLineBytes);

  supervisor.finish();
  ctx.cancel();
  return 0;
}
