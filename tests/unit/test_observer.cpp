#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/observer.h"

namespace {

using seam::Connect;

// A connect under way for over a second, after an earlier one ended: it says
// more than a refusal (the server now takes the connection), but less than a
// TLS handshake that the server answered (under load a handshake is slow).
TEST(ObserverTest, AConnectUnderWayReplacesOnlyAnEndingThatSaysLess) {
  struct Case {
    Connect earlier;
    Connect reads;
  };
  const std::vector<Case> cases = {
      {Connect::kNotTried, Connect::kPending},    {Connect::kRefused, Connect::kPending},
      {Connect::kConnected, Connect::kPending},   {Connect::kCertificate, Connect::kCertificate},
      {Connect::kTlsFailed, Connect::kTlsFailed},
  };
  Observer observer;
  std::vector<Observer::Host*> hosts;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Observer::Host& host = observer.host("db" + std::to_string(i) + ":27017");
    if (cases[i].earlier != Connect::kNotTried) {
      observer.connectEnded(host, observer.connecting(host), cases[i].earlier);
    }
    observer.connecting(host);  // Still under way.
    hosts.push_back(&host);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds{1100});
  const std::vector<HostSeen> seen = observer.seen();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(seen[i].host);
    EXPECT_EQ(seen[i].connect, cases[i].reads);
    if (cases[i].reads == Connect::kPending) {
      EXPECT_GE(seen[i].waitedMs, 1100);
    }
  }
}

}  // namespace
