#pragma once

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

/// How a failure that the deadline brought about reads, on either side of
/// a run.
inline constexpr std::string_view kDeadlineExceeded = "deadline exceeded";

/// The run's single deadline. Every call that may wait for the server is
/// given one and must not wait past it; once it has passed, or has been
/// cancelled, no new call starts. Read from the run sequence and from the
/// driver's threads alike.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kSliver = std::chrono::milliseconds{100};

  static Deadline after(Clock::duration budget) { return Deadline{Clock::now() + budget}; }
  /// The steady clock is the system's, so a deadline can be handed to
  /// another process as this point.
  static Deadline endingAt(Clock::time_point at) { return Deadline{at}; }

  /// When the deadline passes (unless cancelled earlier).
  Clock::time_point at() const { return at_; }

  /// Time left, never negative.
  Clock::duration remaining() const {
    if (cancelled_) return Clock::duration::zero();
    const auto left = at_ - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
  }

  /// Milliseconds left, rounded up so that a wait this long reaches the
  /// deadline; 0 once passed.
  long long remainingMs() const {
    return std::chrono::ceil<std::chrono::milliseconds>(remaining()).count();
  }

  bool expired() const { return remaining() == Clock::duration::zero(); }

  /// A wait cut down to the deadline can end a little early: the driver
  /// rounds its timeouts down, and on Windows a timed-out wait is not always
  /// reported as one. Called after such a wait failed: with no more than
  /// `early` left, lets that time pass, so that whoever sees the failure
  /// also sees the deadline as passed.
  void passIfWithin(Clock::duration early = kSliver) const {
    if (remaining() > early) return;
    while (!expired()) std::this_thread::sleep_for(remaining());
  }

  /// Releases the deadline: from now on it counts as passed.
  void cancel() { cancelled_ = true; }

 private:
  explicit Deadline(Clock::time_point at) : at_(at) {}

  const Clock::time_point at_;
  std::atomic<bool> cancelled_{false};
};
