#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/run_end.h"
#include "core/deadline.h"
#include "core/platform.h"

/// The console side of a run. The MongoDB driver can crash, abort or hang
/// in ways no timeout reaches (a malformed reply, a resolver that never
/// answers), so it connects to nothing from here (this side only parses the
/// connection string with it, to mask what is shown): the run sequence runs
/// through it in a worker process, which reports each event, and this side
/// alone writes to the console. The run deadline is kept here, over the
/// worker: whatever the worker does, run() returns by the deadline plus
/// kReportGrace, with the outcome logged; or, when the worker's reports
/// closed without an outcome within that grace, at most one kReportGrace
/// later, once it has been waited for to tell how it ended.
class Supervisor {
 public:
  using Clock = Deadline::Clock;

  /// How long past the deadline the worker may take to report a failure
  /// that the deadline brought about, in the driver's own words: the worker
  /// has it ready at the deadline, and under load (both cores busy, Wine)
  /// its report took up to 0.17 s more to be read here. A worker that hangs
  /// is ended this late too, so it stays short.
  static constexpr auto kReportGrace = std::chrono::milliseconds{300};
  /// How long the worker may take to disconnect once the operator has asked
  /// to leave.
  static constexpr auto kDisconnectLimit = std::chrono::milliseconds{500};
  /// The worker is ended once its resident memory passes this (a hello that
  /// names thousands of members starts a monitoring thread for each), and
  /// it is looked at this often.
  static constexpr std::size_t kMaxResidentBytes = 160u << 20;
  static constexpr auto kMemoryCheck = std::chrono::milliseconds{10};

  /// `driverSide` is what the worker runs: the run sequence through the
  /// driver, under the deadline.
  Supervisor(const Deadline& ctx, platform::Worker::Entry driverSide)
      : ctx_(ctx), driverSide_(driverSide) {}
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  /// Starts the worker. Done before the run's first line, so that the
  /// worker's start-up overlaps it.
  void start();

  enum class Outcome { kSucceeded, kFailed };

  /// Logs the run's lines as they come, up to the ❌ or ✅ line. Until
  /// finish(), the worker's memory is still watched.
  Outcome run();

  /// Lets the worker disconnect and end, within kDisconnectLimit; then it is
  /// ended. Nothing is written.
  void finish();

 private:
  RunEnd awaitEnd(Progress& progress);
  /// Ends the worker if its memory passed kMaxResidentBytes; says whether.
  bool endIfTooBig();
  void watchMemory();
  void endWorker();

  const Deadline& ctx_;
  platform::Worker::Entry driverSide_;
  std::unique_ptr<platform::Worker> worker_;
  std::string whyNoWorker_;
  // While the operator reads the outcome, nothing waits on the reports: a
  // thread of its own looks at the worker's memory.
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
};
