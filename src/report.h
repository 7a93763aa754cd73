#pragma once
// The one link between the two sides of a run: the driver side (a worker
// process that runs the run sequence through the MongoDB driver) reports
// what happens, in order; the console side relays it to the operator. The
// reports are framed so that the console side can tell a whole report from
// bytes that a broken worker left behind.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What the driver side reports.
enum class ReportKind : char {
  kStepDone = 'L',       // A step succeeded: its log line's message.
  kConnected = 'C',      // Connected: the steps come next.
  kConnectFailed = 'X',  // The connect's error; the run ends.
  kStepsFailed = 'E',    // ensureIndexes' error chain; the run ends.
  kSucceeded = 'K',      // All indexes are there; the run ends.
};

struct Report {
  ReportKind kind;
  std::string text;
};

/// No report is longer: driver messages are bounded well below this.
inline constexpr std::size_t kMaxReportText = 16 * 1024;

/// One report as bytes: its kind, its text's length (4 bytes, little-endian)
/// and its text.
std::string encodeReport(const Report& report);

/// The arguments that start this executable as the driver side of a run
/// that must end by `deadline` (a point of the system-wide steady clock).
std::vector<std::string> workerArguments(std::chrono::steady_clock::time_point deadline);

/// The deadline given to a driver side, when these are a driver side's
/// arguments. The console side reads no arguments: any others are ignored.
std::optional<std::chrono::steady_clock::time_point> workerDeadline(int argc, char* argv[]);

/// Takes the bytes of a stream of reports as they come, in pieces of any size.
class ReportReader {
 public:
  /// Adds bytes.
  void feed(std::string_view bytes) { buffer_.append(bytes); }

  /// The next whole report, if one has arrived and the stream has not
  /// broken before it.
  std::optional<Report> next();

  /// The next bytes are no report (an unknown kind, an oversized text): the
  /// stream is broken, and nothing more will be read from it.
  bool broken() const;

  /// Bytes of an unfinished report are waiting.
  bool partial() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
};
