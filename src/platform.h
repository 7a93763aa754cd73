#pragma once
// The few things the tool needs from the operating system. Each platform
// implements this interface in a file of its own (platform_posix.cpp,
// platform_windows.cpp); nothing else in the tool knows which one it runs on.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// What every process of the tool does first, before it reads its arguments
/// or DB_URI: on Windows, DLLs are then loaded from System32 only, never from
/// the .exe's folder or the working folder, where anyone may have put one.
void protectProcess();

/// Makes sure the standard streams' descriptors are taken: one closed at
/// start would otherwise go to the next socket the driver opens, and the log
/// would be written into the connection. Call before anything is opened.
void claimStandardStreams();

/// Writes all of `text` to standard output in one call, unbuffered. Errors
/// (a closed or invalid stream) are ignored.
void writeStdout(std::string_view text);

/// Same as writeStdout, for standard error.
void writeStderr(std::string_view text);

/// Blocks until one line has been read from standard input and discards it.
/// Returns at the first line end, at the end of input, on a read error, or
/// once `limit` bytes have arrived without a line end.
void awaitLine(std::size_t limit);

/// The value of an environment variable as UTF-8; empty when it is unset.
std::string environment(const char* name);

/// Broken-down local time of `t`.
std::tm localTime(std::time_t t);

/// The most committed memory a worker may take, where the system can hold a
/// process to it (Windows): past it, its allocations fail. The resident
/// memory is held lower by the process that started it (Supervisor).
inline constexpr std::size_t kWorkerMemoryBytes = 200u << 20;

/// A worker process, seen from the process that started it. The worker
/// reports on its standard output (read()); its standard input stays open
/// until closeInput(); its standard error leads nowhere. It cannot outlive
/// this process, and its crash brings up no dialog.
class Worker {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starts the worker; null, with the reason in `why`, when it cannot be
  /// started. Where the system can fork (POSIX), the worker is a copy of
  /// this process that runs `entry` and ends with its result: no second
  /// start-up. Elsewhere (Windows) it is this executable started again with
  /// `arguments`, whose main() must then run the same. Call it before this
  /// process starts any thread.
  static std::unique_ptr<Worker> start(const std::vector<std::string>& arguments,
                                       const std::function<int()>& entry, std::string& why);

  /// Ends the worker if it still runs.
  virtual ~Worker() = default;

  /// Blocks until some of the worker's report bytes arrive; empty once there
  /// are no more (the worker has ended, or closed its standard output).
  /// Called from one thread; the other calls may come from another.
  virtual std::string read() = 0;

  /// Closes the worker's standard input.
  virtual void closeInput() = 0;

  /// Ends the worker at once.
  virtual void kill() = 0;

  /// The worker's resident memory now, in bytes; 0 when it cannot be read.
  virtual std::size_t residentBytes() = 0;

  /// How the worker ended, if it has by `until`: empty for exit status 0,
  /// else e.g. "SIGSEGV", "exception 0xC0000005" or "exit status 3".
  virtual std::optional<std::string> waitEnd(Clock::time_point until) = 0;
};

/// In a worker, before anything else: keeps standard output for
/// writeReport() and points the process's own standard output and error at
/// nothing, so that what the driver prints can neither reach the console nor
/// garble the reports.
void becomeWorker();

/// In a worker: writes report bytes to the process that started it. Errors
/// are ignored: a worker whose reader is gone is ended by it.
void writeReport(std::string_view bytes);

/// In a worker: ends the reports. The process that started it need not wait
/// for the rest of this process's end.
void closeReports();

}  // namespace platform
