#pragma once
// How the driver side's reports travel to the console side over a pipe
// (platform::writeReport): each event as a typed report that says what it
// means, framed so that the console side can tell a whole report from bytes
// that a broken worker left behind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// What the driver side reports, each kind as the initial of a word of its
/// name.
enum class ReportKind : char {
  kClientMade = 'M',     // The client is made, no server waited for: the steps come next.
  kStepDone = 'D',       // A step succeeded: its row and its log line's message.
  kConnectFailed = 'C',  // The connect's error; the run ends.
  kStepsFailed = 'F',    // ensureIndexes' error chain; the run ends.
  kSucceeded = 'S',      // All indexes are there; the run ends.
};

struct Report {
  ReportKind kind;
  std::string text;
  /// kStepDone: the step's row in the index catalogue.
  std::uint8_t step = 0;
};

/// No report is longer: driver messages are bounded well below this.
inline constexpr std::size_t kMaxReportText = std::size_t{16} * 1024;

/// One report as bytes: its kind, its step, its text's length (4 bytes,
/// little-endian) and its text.
std::string encodeReport(const Report& report);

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

 private:
  std::string buffer_;
};
