#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "driver/deadline_stream.h"
#include "driver/observer.h"

namespace {

// A stream that records the timeouts it is given instead of doing I/O.
struct FakeStream {
  mongoc_stream_t vtable;
  std::vector<int32_t> timeouts;
  int destroyed = 0;
  ssize_t reads = 1;                 // What each read returns.
  bool timedOut = false;             // What a failed read was.
  std::vector<std::string> replies;  // When set, what the reads give, one each.
};

FakeStream* fake(mongoc_stream_t* s) { return reinterpret_cast<FakeStream*>(s); }

class DeadlineStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.vtable.type = 1;
    base_.vtable.destroy = [](mongoc_stream_t* s) { ++fake(s)->destroyed; };
    base_.vtable.writev = [](mongoc_stream_t* s, mongoc_iovec_t*, size_t, int32_t t) -> ssize_t {
      fake(s)->timeouts.push_back(t);
      return 1;
    };
    base_.vtable.readv = [](mongoc_stream_t* s, mongoc_iovec_t* iov, size_t, size_t,
                            int32_t t) -> ssize_t {
      FakeStream& f = *fake(s);
      f.timeouts.push_back(t);
      if (f.replies.empty()) return f.reads;
      const std::string reply = f.replies.front();
      f.replies.erase(f.replies.begin());
      std::memcpy(iov->iov_base, reply.data(), std::min(reply.size(), iov->iov_len));
      return static_cast<ssize_t>(reply.size());
    };
    base_.vtable.timed_out = [](mongoc_stream_t* s) { return fake(s)->timedOut; };
    base_.vtable.poll = [](mongoc_stream_poll_t* streams, size_t n, int32_t t) -> ssize_t {
      fake(streams[0].stream)->timeouts.push_back(t);
      for (size_t i = 0; i < n; ++i) streams[i].revents = streams[i].events;
      return static_cast<ssize_t>(n);
    };
  }

  FakeStream base_{};
  char byte_ = 0;
  mongoc_iovec_t iov_{};
};

TEST_F(DeadlineStreamTest, CutsEachWaitDownToTheTimeLeft) {
  const Deadline deadline = Deadline::after(std::chrono::seconds{5});
  mongoc_stream_t* stream = newDeadlineStream(&base_.vtable, deadline);
  iov_.iov_base = &byte_;
  iov_.iov_len = 1;

  ASSERT_EQ(mongoc_stream_writev(stream, &iov_, 1, 300000), 1);  // The driver's socket default.
  ASSERT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, -1), 1);    // "No limit".
  ASSERT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, 2000), 1);  // Shorter: kept.
  ASSERT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, 0), 1);     // Non-blocking: kept.
  mongoc_stream_poll_t polled{stream, POLLIN, 0};
  ASSERT_EQ(mongoc_stream_poll(&polled, 1, 60000), 1);
  EXPECT_EQ(polled.revents, POLLIN);

  ASSERT_EQ(base_.timeouts.size(), 5u);
  for (int i : {0, 1, 4}) {
    EXPECT_GT(base_.timeouts[i], 4000) << i;
    EXPECT_LE(base_.timeouts[i], 5000) << i;
  }
  EXPECT_EQ(base_.timeouts[2], 2000);
  EXPECT_EQ(base_.timeouts[3], 0);
  EXPECT_FALSE(mongoc_stream_timed_out(stream));

  mongoc_stream_destroy(stream);
  EXPECT_EQ(base_.destroyed, 1);
}

TEST_F(DeadlineStreamTest, FailsAtOnceWithoutIoOnceTheDeadlineHasPassed) {
  Deadline deadline = Deadline::after(std::chrono::seconds{5});
  deadline.cancel();
  mongoc_stream_t* stream = newDeadlineStream(&base_.vtable, deadline);
  iov_.iov_base = &byte_;
  iov_.iov_len = 1;

  EXPECT_EQ(mongoc_stream_writev(stream, &iov_, 1, 0), -1);
  EXPECT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, -1), -1);
  EXPECT_TRUE(mongoc_stream_timed_out(stream));

  // A poll reports the stream as failed rather than idle, so that pending
  // work ends instead of polling again until the driver's own timeout.
  mongoc_stream_poll_t polled{stream, POLLIN, 0};
  EXPECT_EQ(mongoc_stream_poll(&polled, 1, 60000), 1);
  EXPECT_EQ(polled.revents, POLLERR);

  EXPECT_TRUE(base_.timeouts.empty());
  mongoc_stream_destroy(stream);
}

// Closing, a stream still sends (the session clean-up) but waits for no
// answer.
TEST_F(DeadlineStreamTest, SendOnlySendsButReadsNothing) {
  const Deadline deadline = Deadline::after(std::chrono::seconds{5});
  std::atomic<bool> sendOnly{false};
  mongoc_stream_t* stream = newDeadlineStream(&base_.vtable, deadline, &sendOnly);
  iov_.iov_base = &byte_;
  iov_.iov_len = 1;

  ASSERT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, 2000), 1);
  sendOnly = true;
  EXPECT_EQ(mongoc_stream_writev(stream, &iov_, 1, 2000), 1);
  EXPECT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, 2000), -1);
  EXPECT_TRUE(mongoc_stream_timed_out(stream));
  EXPECT_EQ(base_.timeouts, (std::vector<int32_t>{2000, 2000}));
  mongoc_stream_destroy(stream);
}

// A wait cut to the deadline can fail a little early (the driver rounds down;
// Windows does not always call it a timeout). Whoever sees that failure must
// see the deadline as passed, or it would not be reported as the deadline's.
TEST_F(DeadlineStreamTest, AWaitCutToTheDeadlineFailsNoEarlierThanIt) {
  base_.vtable.readv = [](mongoc_stream_t*, mongoc_iovec_t*, size_t, size_t, int32_t) -> ssize_t {
    return -1;  // Fails at once, as if its timeout had run out early.
  };
  iov_.iov_base = &byte_;
  iov_.iov_len = 1;

  const Deadline soon = Deadline::after(std::chrono::milliseconds{30});
  mongoc_stream_t* stream = newDeadlineStream(&base_.vtable, soon);
  EXPECT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, -1), -1);
  EXPECT_TRUE(soon.expired());
  mongoc_stream_destroy(stream);

  // With time left, a failure is the peer's, reported at once.
  const Deadline later = Deadline::after(std::chrono::seconds{60});
  stream = newDeadlineStream(&base_.vtable, later);
  const auto before = Deadline::Clock::now();
  EXPECT_EQ(mongoc_stream_readv(stream, &iov_, 1, 1, -1), -1);
  EXPECT_LT(Deadline::Clock::now() - before, std::chrono::seconds{1});
  mongoc_stream_destroy(stream);
}

// What the observer is told of a request, by how its read ended. A request
// that the driver gave up on waited until then, not until the run's end:
// otherwise a short connectTimeoutMS would read as the whole wait.
TEST_F(DeadlineStreamTest, TellsTheObserverHowEachRequestEnded) {
  struct Case {
    const char* name;
    ssize_t reads;
    bool timedOut;
    bool answered, closed, unanswered;
  };
  const Case cases[] = {
      {"answered", 1, false, true, false, false},
      {"closed by the server", 0, false, false, true, false},
      {"timed out, then let go", -1, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_.reads = c.reads;
    base_.timedOut = c.timedOut;
    Observer observer;
    Observer::Host& host = observer.host("DB1.example:27017");
    const Deadline deadline = Deadline::after(std::chrono::seconds{60});
    const StreamWitness witness{&observer, &host, observer.opened(host, false), true};
    mongoc_stream_t* stream = newDeadlineStream(&base_.vtable, deadline, nullptr, witness);
    iov_.iov_base = &byte_;
    iov_.iov_len = 1;

    const auto sent = Observer::Clock::now();
    ASSERT_EQ(mongoc_stream_writev(stream, &iov_, 1, 2000), 1);
    (void)mongoc_stream_readv(stream, &iov_, 1, 1, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    mongoc_stream_destroy(stream);
    const auto letGo = Observer::Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds{200});

    const std::vector<HostSeen> seen = observer.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(&observer.host("db1.EXAMPLE:27017"), &host);  // One record, whatever the case.
    EXPECT_EQ(seen[0].answered, c.answered);
    EXPECT_EQ(seen[0].closed, c.closed);
    EXPECT_EQ(seen[0].unanswered, c.unanswered);
    if (c.unanswered) {
      EXPECT_GE(seen[0].waitedMs, 20);
      EXPECT_LE(seen[0].waitedMs,
                std::chrono::duration_cast<std::chrono::milliseconds>(letGo - sent).count());
    }
  }
}

// A plain connection that gets a TLS record back is asked for TLS, and one
// that gets another protocol's answer names it; a reply whose later bytes
// happen to look like one (its request id) does neither.
TEST_F(DeadlineStreamTest, OnlyAConnectionsFirstBytesTellTheProtocolThatAnswered) {
  using namespace std::string_literals;
  const std::string alert = "\x15\x03\x03\x00"s;  // A TLS alert record's header.
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    bool plain;
    bool tlsRecord;
    std::string protocol = {};
  };
  const Case cases[] = {
      {"an alert first", {alert}, true, true},
      {"a reply whose request id reads as one", {"\x24\x01\x00\x00"s, alert}, true, false},
      {"an alert on a TLS connection", {alert}, false, false},
      {"an HTTP response", {"HTTP"}, true, false, "HTTP"},
      {"an SSH greeting", {"SSH-"}, true, false, "SSH"},
      {"a mail server's greeting", {"220 "}, true, false, "SMTP or FTP"},
      {"a Redis error", {"-ERR"}, true, false, "Redis"},
      {"a reply whose body reads as one", {"\x24\x01\x00\x00"s, "HTTP"}, true, false},
      {"an HTTP response on a TLS connection", {"HTTP"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_.replies = c.replies;
    Observer observer;
    Observer::Host& host = observer.host("db1:27017");
    const Deadline deadline = Deadline::after(std::chrono::seconds{60});
    const StreamWitness witness{&observer, &host, observer.opened(host, false), c.plain};
    mongoc_stream_t* stream = newDeadlineStream(&base_.vtable, deadline, nullptr, witness);
    char bytes[4] = {};
    mongoc_iovec_t iov{};
    iov.iov_base = bytes;
    iov.iov_len = sizeof bytes;
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      ASSERT_EQ(mongoc_stream_readv(stream, &iov, 1, sizeof bytes, 2000), 4);
    }
    mongoc_stream_destroy(stream);
    const std::vector<HostSeen> seen = observer.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_TRUE(seen[0].answered);
    EXPECT_EQ(seen[0].tlsRecord, c.tlsRecord);
    EXPECT_EQ(seen[0].otherProtocol, c.protocol);
  }
}

}  // namespace
