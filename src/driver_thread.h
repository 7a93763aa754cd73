#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

/// The one thread on which every call into the MongoDB driver runs.
///
/// libmongoc 1.23 has no cancellation, and some of its waits are out of reach
/// of any timeout the tool can set: name resolution, OpenSSL reading a peer
/// that trickles bytes, a lock the driver takes twice. So the run sequence
/// never calls the driver itself: it hands each call to this thread and waits
/// no longer than its own limit. A call that overruns is given up: its result
/// is dropped, it may still finish in the background, and later calls queue
/// behind it. What a given-up call uses must stay alive until the process
/// ends, so a process whose driver thread is not idle() at the end of the run
/// ends without tearing anything down.
class DriverThread {
 public:
  using Clock = std::chrono::steady_clock;

  DriverThread();
  ~DriverThread();
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  /// Runs `job` on the driver thread and gives its result, or nothing when it
  /// has not finished by `until`.
  template <typename T>
  std::optional<T> call(std::function<T()> job, Clock::time_point until) {
    // Shared with the job, which may outlive this call.
    auto slot = std::make_shared<std::optional<T>>();
    std::unique_lock lock{mutex_};
    queue_.push_back([this, slot, job = std::move(job)] {
      T result = job();
      const std::lock_guard done{mutex_};
      slot->emplace(std::move(result));
    });
    changed_.notify_all();
    changed_.wait_until(lock, until, [&] { return slot->has_value(); });
    if (!slot->has_value()) return std::nullopt;
    return std::move(*slot);
  }

  /// No call is running or waiting.
  bool idle() const;

 private:
  void serve();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // Last: starts once the rest is ready.
};
