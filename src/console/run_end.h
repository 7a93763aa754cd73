#pragma once
// How a run ended, as the console side sees it, and the one line that tells
// the operator: a pure function of where the run stood and how it ended.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "core/platform.h"

/// Where the run stood when it ended.
struct Progress {
  /// The client is made (ReportKind::kClientMade), no server waited for:
  /// from here on a failure, one to reach the server too, is a step's.
  bool clientMade = false;
  /// Once the client is made: the index catalogue's row of the step in progress (its
  /// size once every step is done).
  std::size_t step = 0;
};

namespace ending {

/// The worker reported the outcome: every index is there.
struct Succeeded {};
/// The worker reported that the connect failed, with its error.
struct ConnectFailed {
  std::string message;
};
/// The worker reported ensureIndexes' error chain.
struct StepsFailed {
  std::string message;
};
/// The worker's resident memory passed the limit, and it was ended.
struct TooMuchMemory {
  std::size_t limitBytes;
};
/// The deadline passed, and the grace for the worker's last report, without
/// an outcome: the worker was ended.
struct DeadlineExceeded {};
/// The worker sent bytes that are no report, and was ended.
struct UnreadableReport {};
/// The worker's reports closed without an outcome and it did not end in
/// time: it was ended.
struct ReportsClosed {};
/// No worker could be started.
struct NotStarted {
  std::string why;
};

}  // namespace ending

/// How a run ended: the outcome the worker reported; without one, how the
/// worker process ended (platform::ProcessEnd's alternatives) or why the
/// console side ended it.
using RunEnd = std::variant<ending::Succeeded, ending::ConnectFailed, ending::StepsFailed,
                            platform::Exited, platform::EndedBySignal, platform::EndedByException,
                            platform::EndUnknown, ending::TooMuchMemory, ending::DeadlineExceeded,
                            ending::UnreadableReport, ending::ReportsClosed, ending::NotStarted>;

/// The run's last log line: ✅, or ❌ with the error chain that a failure
/// of the step in progress (or of the connect) reads as.
std::string endLine(const Progress& progress, const RunEnd& end);

/// The ❌ line of a crash of this process (the console side) while the run
/// stood at `progress`, named `what` ("SIGSEGV"), as a failure of the step
/// in progress (or of the connect) reads: its last words (last_word.h).
std::string crashLine(const Progress& progress, std::string_view what);

/// Whether the run failed.
bool failed(const RunEnd& end);
