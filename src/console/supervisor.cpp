#include "console/supervisor.h"

#include <algorithm>
#include <optional>

#include "console/last_word.h"
#include "core/log.h"
#include "core/report.h"

Supervisor::~Supervisor() { endWorker(); }

void Supervisor::start() {
  worker_ = platform::Worker::start(driverSide_, ctx_.at(), whyNoWorker_);
}

Supervisor::Outcome Supervisor::run() {
  Progress progress;
  const RunEnd end = worker_ ? awaitEnd(progress) : ending::NotStarted{whyNoWorker_};
  logLine(endLine(progress, end));
  last_word::track(failed(end) ? last_word::Stage::kFailed : last_word::Stage::kSucceeded,
                   progress);
  if (worker_) watchdog_ = std::thread{[this] { watchMemory(); }};
  return failed(end) ? Outcome::kFailed : Outcome::kSucceeded;
}

// One wait, on the reports, whose limit also paces the look at the memory.
RunEnd Supervisor::awaitEnd(Progress& progress) {
  const Clock::time_point reportBy = ctx_.at() + kReportGrace;
  Clock::time_point nextLook = Clock::now() + kMemoryCheck;
  ReportReader reports;
  std::string bytes;
  for (;;) {
    bytes.clear();
    const auto arrival = worker_->read(std::min(reportBy, nextLook), bytes);
    reports.feed(bytes);
    while (std::optional<Report> report = reports.next()) {
      switch (report->kind) {
        case ReportKind::kClientMade:
          progress.clientMade = true;
          last_word::track(last_word::Stage::kRunning, progress);
          break;
        case ReportKind::kStepDone:
          logLine(report->text);
          progress.step = std::size_t{report->step} + 1;
          last_word::track(last_word::Stage::kRunning, progress);
          break;
        case ReportKind::kConnectFailed:
          return ending::ConnectFailed{std::move(report->text)};
        case ReportKind::kStepsFailed:
          return ending::StepsFailed{std::move(report->text)};
        case ReportKind::kSucceeded:
          return ending::Succeeded{};
      }
    }
    if (reports.broken()) {
      worker_->kill();
      return ending::UnreadableReport{};
    }
    if (arrival == platform::Worker::Arrival::kEnd) {
      // Its reports closed without an outcome: it has ended, or is ending.
      const Clock::time_point waitUntil = std::max(reportBy, Clock::now() + kReportGrace);
      if (std::optional<platform::ProcessEnd> how = worker_->waitEnd(waitUntil)) {
        return std::visit([](const auto& end) -> RunEnd { return end; }, *how);
      }
      worker_->kill();
      return ending::ReportsClosed{};
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextLook) {
      if (endIfTooBig()) return ending::TooMuchMemory{kMaxResidentBytes};
      nextLook = now + kMemoryCheck;
    }
    if (now >= reportBy) {
      // Whatever it is waiting for, it has had its time; ended now, it sends
      // nothing more to the server either.
      worker_->kill();
      return ending::DeadlineExceeded{};
    }
  }
}

bool Supervisor::endIfTooBig() {
  if (worker_->residentBytes() <= kMaxResidentBytes) return false;
  worker_->kill();
  return true;
}

void Supervisor::watchMemory() {
  std::unique_lock lock{mutex_};
  // The wait gives up the mutex while it sleeps. Its predicate also sees a stop set before the
  // wait began, which the notification alone would miss.
  while (!stop_.wait_for(lock, kMemoryCheck, [this] { return stopping_; })) {
    if (endIfTooBig()) return;
  }
}

void Supervisor::finish() {
  if (!worker_) return;
  worker_->closeInput();
  // One limit covers all the reads below, so a worker that keeps sending cannot extend it.
  const Clock::time_point until = Clock::now() + kDisconnectLimit;
  std::string ignored;
  while (worker_->read(until, ignored) == platform::Worker::Arrival::kBytes) ignored.clear();
  endWorker();
}

void Supervisor::endWorker() {
  if (!worker_) return;
  {
    const std::lock_guard lock{mutex_};
    stopping_ = true;
    stop_.notify_all();
  }
  // Joined outside the lock, which the watchdog needs to wake up, and before the reset, since it
  // uses worker_.
  if (watchdog_.joinable()) watchdog_.join();
  worker_->kill();
  worker_.reset();
}
