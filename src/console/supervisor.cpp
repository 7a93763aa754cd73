#include "supervisor.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "catalogue.h"
#include "log.h"
#include "report.h"

namespace {

// The two failure lines of a run.
constexpr std::string_view kConnectError = "❌ Mongo connect error: ";
constexpr std::string_view kStepsError = "❌ ensureIndexes error: ";

void logFailureLine(std::string_view mark, const std::string& message) {
  logLine(std::string{mark} + message);
}

// A worker that floods its reports is not read without end.
constexpr std::size_t kMaxPending = 4 * kMaxReportText;

// Where the run stood when the worker stopped reporting.
struct Progress {
  bool connected = false;
  std::size_t stepsDone = 0;
};

// Fails the step in progress with `inner`, in the chain a failure of that
// step reads as.
bool logFailure(const Progress& progress, Error inner) {
  if (!progress.connected) {
    logFailureLine(kConnectError, inner.message());
  } else if (progress.stepsDone < kIndexCatalogue.size()) {
    const IndexSpec& row = kIndexCatalogue[progress.stepsDone];
    logFailureLine(kStepsError, stepFailed(row, createIndexesFailed(std::move(inner))).message());
  } else {
    logFailureLine(kStepsError, inner.message());
  }
  return true;
}

Error stopped(const std::string& how) {
  return Error{"the MongoDB driver stopped unexpectedly (" + how + ")"};
}

}  // namespace

Supervisor::~Supervisor() { endWorker(); }

void Supervisor::readReports() {
  for (;;) {
    std::string bytes = worker_->read();
    const std::lock_guard lock{mutex_};
    if (bytes.empty()) {
      ended_ = true;
      arrived_.notify_all();
      watchStop_.notify_all();
      return;
    }
    if (pending_.size() < kMaxPending) pending_ += bytes;
    arrived_.notify_all();
  }
}

void Supervisor::watchMemory() {
  std::unique_lock lock{mutex_};
  while (!watchStop_.wait_for(lock, kMemoryCheck, [this] { return stopping_ || ended_; })) {
    if (worker_->residentBytes() > kMaxResidentBytes) {
      worker_->kill();
      tooBig_ = true;
      arrived_.notify_all();
      return;
    }
  }
}

void Supervisor::start() {
  const Clock::time_point deadline = ctx_.at();
  // Once more if the system refused: under Wine a process start can fail
  // now and then (Windows error 1359) and work at once after.
  for (int attempt = 0; attempt < 2 && !worker_; ++attempt) {
    worker_ = platform::Worker::start(
        workerArguments(deadline), [this, deadline] { return driverSide_(deadline); },
        whyNoWorker_);
  }
  if (!worker_) return;
  reader_ = std::thread{[this] { readReports(); }};
  watchdog_ = std::thread{[this] { watchMemory(); }};
}

bool Supervisor::run() {
  if (!worker_) {
    logFailureLine(kConnectError, "the MongoDB driver could not be started: " + whyNoWorker_);
    return true;
  }

  const Clock::time_point reportBy = ctx_.at() + kReportGrace;
  ReportReader reports;
  Progress progress;
  for (;;) {
    bool ended = false;
    bool tooBig = false;
    {
      std::unique_lock lock{mutex_};
      arrived_.wait_until(lock, reportBy,
                          [this] { return !pending_.empty() || ended_ || tooBig_; });
      reports.feed(pending_);
      pending_.clear();
      ended = ended_;
      tooBig = tooBig_;
    }
    while (std::optional<Report> report = reports.next()) {
      switch (report->kind) {
        case ReportKind::kStepDone:
          logLine(report->text);
          if (progress.connected) ++progress.stepsDone;
          break;
        case ReportKind::kConnected:
          progress.connected = true;
          break;
        case ReportKind::kConnectFailed:
          logFailureLine(kConnectError, report->text);
          return true;
        case ReportKind::kStepsFailed:
          logFailureLine(kStepsError, report->text);
          return true;
        case ReportKind::kSucceeded:
          logLine("✅ MongoDB indexes ensured successfully");
          return false;
      }
    }
    if (tooBig) {
      return logFailure(progress, Error{"the MongoDB driver was stopped: it took more than " +
                                        std::to_string(kMaxResidentBytes >> 20) + " MB of memory"});
    }
    if (reports.broken()) {
      worker_->kill();
      return logFailure(progress, stopped("a report that cannot be read"));
    }
    if (ended) {
      // Its reports closed without an outcome: it has ended, or is ending.
      const Clock::time_point waitUntil = std::max(reportBy, Clock::now() + kReportGrace);
      std::optional<std::string> how = worker_->waitEnd(waitUntil);
      if (!how) worker_->kill();
      return logFailure(progress, stopped(how ? (how->empty() ? "exit status 0" : *how)
                                              : "it closed its reports"));
    }
    if (Clock::now() >= reportBy) {
      // Whatever it is waiting for, it has had its time; ended now, it sends
      // nothing more to the server either.
      worker_->kill();
      return logFailure(progress, Error{"deadline exceeded"});
    }
  }
}

void Supervisor::finish() {
  if (!worker_) return;
  worker_->closeInput();
  {
    std::unique_lock lock{mutex_};
    arrived_.wait_for(lock, kDisconnectLimit, [this] { return ended_; });
  }
  endWorker();
}

void Supervisor::endWorker() {
  if (!worker_) return;
  {
    const std::lock_guard lock{mutex_};
    stopping_ = true;
    watchStop_.notify_all();
  }
  if (watchdog_.joinable()) watchdog_.join();
  worker_->kill();
  if (reader_.joinable()) reader_.join();
  worker_.reset();
}
