/*
 * Runs calls on a DriverThread and checks what the caller gets: the result if the call ends by its
 * deadline, an empty optional if not. A call given up still occupies the thread, so idle() stays
 * false and later calls wait behind it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = DriverThread::Clock;

TEST(DriverThreadTest, RunsACallAndGivesItsResult) {
  DriverThread thread;
  const std::thread::id caller = std::this_thread::get_id();
  const auto ranElsewhere = thread.call<bool>(
      [caller] { return std::this_thread::get_id() != caller; }, Clock::now() + 10s);
  ASSERT_TRUE(ranElsewhere.has_value());
  EXPECT_TRUE(*ranElsewhere);
  EXPECT_TRUE(thread.idle());
}

TEST(DriverThreadTest, ACallThatOverrunsIsGivenUpAndLaterCallsQueueBehindIt) {
  DriverThread thread;
  std::atomic<bool> release{false};
  const auto stuck = thread.call<int>(
      [&release] {
        while (!release) std::this_thread::sleep_for(1ms);
        return 1;
      },
      Clock::now() + 50ms);
  EXPECT_FALSE(stuck.has_value());
  EXPECT_FALSE(thread.idle());

  const auto behind = thread.call<int>([] { return 2; }, Clock::now() + 50ms);
  EXPECT_FALSE(behind.has_value());

  // The call given up still reads release by reference. The next result can only come once that
  // call has ended, which must happen before release goes out of scope.
  release = true;
  const auto next = thread.call<int>([] { return 3; }, Clock::now() + 10s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 3);
  EXPECT_TRUE(thread.idle());
}

}  // namespace
