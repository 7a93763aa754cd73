#pragma once
// The few things the tool needs from the operating system. Each platform
// implements this interface in a file of its own (platform_posix.cpp,
// platform_windows.cpp); nothing else in the tool knows which one it runs on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

/// What every process of the tool does first, before it reads its arguments
/// or `DB_URI`: a crash leaves no copy of its memory on disk (no core file, no
/// crash dump), other programs cannot read its memory or environment, and on
/// Windows DLLs are loaded from System32 only, never from the .exe's folder or
/// the working folder, where anyone may have put one.
void protectProcess();

/// What the console process says when it crashes: called with the crash's
/// name ("SIGSEGV"; on Windows "exception 0xC0000005" too), on the thread
/// that crashed, maybe while another thread runs on. It runs in a signal
/// handler (POSIX) or an exception filter (Windows), where the memory or a
/// lock may be broken: it may allocate nothing, take no lock and call only
/// writeStdoutNow, writeStderrNow and awaitLine.
using LastWord = void (*)(const char* what);

/// In the console process, once, before it starts anything: from here on
/// an exception that nothing handles (Windows), or SIGSEGV, SIGBUS, SIGFPE,
/// SIGILL or SIGABRT (abort(), on Windows too), calls `lastWord` instead of
/// ending the process in silence; the process then ends with exit status 0.
/// A worker keeps its own crash: Supervisor reports it. A console interrupt
/// (Ctrl+C, SIGINT) keeps the system's handling.
void onCrash(LastWord lastWord);

/// Makes sure the standard streams' descriptors are taken: one closed at
/// start would otherwise go to the next socket the driver opens, and the log
/// would be written into the connection. Call before anything is opened.
void claimStandardStreams();

/// Writes all of `text` to standard output in one call, unbuffered. Errors
/// (a closed or invalid stream) are ignored.
void writeStdout(std::string_view text);

/// Same as writeStdout, for standard error.
void writeStderr(std::string_view text);

/// Write `text` to standard output (error) with nothing that allocates or
/// locks: what a LastWord writes with. Errors are ignored.
void writeStdoutNow(std::string_view text);
void writeStderrNow(std::string_view text);

/// Blocks until one line has been read from standard input and discards it.
/// Returns at the first line end, at the end of input, on a read error, or
/// once `limit` bytes have arrived without a line end. Allocates nothing and
/// takes no lock (a LastWord waits with it).
void awaitLine(std::size_t limit);

/// Blocks until standard input ends (its writer closes it) or fails,
/// discarding whatever arrives: a worker's wait for the process that
/// started it to let it go.
void awaitInputEnd();

/// The value of an environment variable as UTF-8; empty when it is unset.
std::string environment(const char* name);

/// What a failed connect's socket error says: errno, or on Windows the
/// socket error code (WSAE...), which the driver leaves in errno.
enum class SocketError { kRefused, kTimedOut, kUnreachable, kOther };
SocketError socketError(int code);

/// The system's words for a socket error code.
std::string socketErrorText(int code);

/// Whether the peer of a connected TCP socket has sent anything, read by now
/// or not, and not closed: a TLS handshake that got no answer then tells
/// itself apart from one that failed. kUnknown where the system keeps no
/// such count (Windows) or the socket is gone.
enum class PeerSent { kNothing, kSomething, kUnknown };
PeerSent peerSent(std::intptr_t descriptor);

/// The driver's TLS is the system's own (SChannel) on Windows, as the build
/// makes it, and OpenSSL elsewhere.
extern const bool kTlsIsSchannel;

/// What readFileStart found at a path.
struct FileStart {
  enum class Found {
    kFile,        // Something that opened to be read.
    kFolder,      // A folder, not a file.
    kUnreadable,  // It cannot be opened or read: `error` says why.
  };
  Found found = Found::kUnreadable;
  bool whole = false;  // kFile: `bytes` holds all of it.
  std::string bytes;   // The whole file when `whole`, else empty.
  std::string error;   // kUnreadable: the system's words ("No such file or directory";
                       // on Windows FormatMessage's, in the user's language), without a
                       // line end or a final full stop.
};

/// Opens the file at `utf8Path` (UTF-8; on Windows through the wide API, so
/// that any name opens) to read it. A regular file of at most `limit` bytes
/// is read whole; a larger one, or one that is no regular file (a device, a
/// pipe: never waited on), is only opened. The bytes may be secret (a
/// private key): the caller must never show them. What is read and not
/// handed over is zeroed.
FileStart readFileStart(std::string_view utf8Path, std::size_t limit);

/// Broken-down local time of `t`.
std::tm localTime(std::time_t t);

/// The most committed memory a worker may take, where the system can hold a
/// process to it (Windows): past it, its allocations fail. The resident
/// memory is held lower by the process that started it (Supervisor).
inline constexpr std::size_t kWorkerMemoryBytes = 200u << 20;

/// A worker that ended with an exit status.
struct Exited {
  unsigned long status;
};

/// A worker that a signal ended (POSIX), its own crash as much as a kill.
struct EndedBySignal {
  std::string name;  // As the system names it: "SIGSEGV"; "signal 10" without a name.
};

/// A worker that an exception ended (Windows: an exit code of 0xC0000000 or
/// more, an NTSTATUS error such as 0xC0000005).
struct EndedByException {
  unsigned long code;
};

/// A worker whose end the system cannot tell.
struct EndUnknown {};

/// How a worker process ended.
using ProcessEnd = std::variant<Exited, EndedBySignal, EndedByException, EndUnknown>;

/// A worker process, seen from the process that started it. Its reports
/// come over a pipe (read(); in the worker, becomeWorker() and
/// writeReport()); its standard input stays open until closeInput(). It
/// cannot outlive this process, and its crash brings up no dialog.
class Worker {
 public:
  using Clock = std::chrono::steady_clock;
  /// What a worker runs: the driver side of a run that must end by
  /// `deadline`; its result is the worker's exit status.
  using Entry = int (*)(Clock::time_point deadline);

  /// Starts a worker that runs entry(deadline); null, with the reason in
  /// `why`, when it cannot be started. Where the system can fork (POSIX),
  /// the worker is a copy of this process that calls it: no second
  /// start-up. Elsewhere (Windows) a function cannot be handed to a new
  /// process: the worker is this executable started again with
  /// workerArguments(deadline) (worker_command.h), and its main() must call
  /// `entry` with workerDeadline()'s. Call it before this process starts any
  /// thread.
  static std::unique_ptr<Worker> start(Entry entry, Clock::time_point deadline, std::string& why);

  /// Ends the worker if it still runs.
  virtual ~Worker() = default;

  /// What a wait for report bytes found.
  enum class Arrival {
    kBytes,    // Some arrived.
    kNothing,  // None by the time given.
    kEnd,      // None will: the worker has ended, or closed its reports.
  };

  /// Waits until some of the worker's report bytes arrive, and appends them
  /// to `bytes`; or until `until`, or the end of its reports.
  virtual Arrival read(Clock::time_point until, std::string& bytes) = 0;

  /// Closes the worker's standard input.
  virtual void closeInput() = 0;

  /// Ends the worker at once. May be called from another thread than the
  /// others.
  virtual void kill() = 0;

  /// The worker's resident memory now, in bytes; 0 when it cannot be read.
  /// May be called from another thread than the others.
  virtual std::size_t residentBytes() = 0;

  /// How the worker ended, if it has by `until`.
  virtual std::optional<ProcessEnd> waitEnd(Clock::time_point until) = 0;
};

/// In a worker, before anything else. The worker starts with the report
/// pipe as its standard output and the null device as its standard error;
/// this moves the pipe to a descriptor (on Windows, a handle) of its own,
/// which only writeReport() writes to, and points standard output and error
/// at the null device, so that what the driver prints can neither reach the
/// console nor garble the reports.
void becomeWorker();

/// In a worker: writes report bytes to the process that started it. Errors
/// are ignored: a worker whose reader is gone is ended by it.
void writeReport(std::string_view bytes);

/// In a worker: ends the reports. The process that started it need not wait
/// for the rest of this process's end.
void closeReports();

}  // namespace platform
