#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "deadline.h"
#include "deadline_stream.h"
#include "driver.h"
#include "handles.h"
#include "observer.h"

namespace {

// What the initiator's connect tells the observer, against sockets of the
// test's own on loopback: it rests on what the driver drops (the socket's
// error, its TLS words), so a driver that moves shows here first.

// Windows' TLS (SChannel, up to 2.5.0) says no more than that the handshake
// failed, also when no answer came.
#ifdef _WIN32
constexpr diagnosis::Connect kTlsNoAnswer = diagnosis::Connect::kTlsFailed;
#else
constexpr diagnosis::Connect kTlsNoAnswer = diagnosis::Connect::kTlsTimedOut;
#endif

mongo::Driver& driver() {
  static mongo::Driver instance;
  return instance;
}

// A socket bound to a loopback port, listening or not: a connect to one that
// does not listen is refused; one that listens takes the connection and
// never answers.
struct Peer {
  explicit Peer(bool listening)
      : socket(mongoc_socket_new(AF_INET, SOCK_STREAM, 0), &mongoc_socket_destroy) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mongoc_socket_bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) mongoc_socket_listen(socket.get(), 4);
    mongoc_socklen_t length = sizeof address;
    mongoc_socket_getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }

  std::unique_ptr<mongoc_socket_t, decltype(&mongoc_socket_destroy)> socket;
  int port = 0;
};

diagnosis::HostSeen connectOnce(const std::string& options, int port) {
  driver();
  const Deadline ctx = Deadline::after(std::chrono::seconds{5});
  const std::string text = "mongodb://127.0.0.1:" + std::to_string(port) + "/?" + options;
  const mongo::UriPtr uri{mongoc_uri_new(text.c_str())};
  const mongo::ClientPtr client{mongoc_client_new_from_uri(uri.get())};
  Observer observer;
  bson_error_t error{};
  mongoc_stream_t* stream =
      connectWithin(ctx, uri.get(), mongoc_uri_get_hosts(uri.get()), client.get(), observer, &error);
  if (stream != nullptr) mongoc_stream_destroy(stream);
  const std::vector<diagnosis::HostSeen> seen = observer.seen();
  return seen.empty() ? diagnosis::HostSeen{} : seen.front();
}

TEST(ObserverTest, EachConnectIsSeenAsItEnded) {
  const Peer closed{false};
  const Peer silent{true};
  struct Row {
    const char* name;
    std::string options;
    int port;
    diagnosis::Connect expected;
  };
  const std::vector<Row> rows{
      {"refused", "connectTimeoutMS=2000", closed.port, diagnosis::Connect::kRefused},
      {"taken", "connectTimeoutMS=2000", silent.port, diagnosis::Connect::kConnected},
      {"taken, and the TLS handshake never answered", "connectTimeoutMS=300&tls=true",
       silent.port, kTlsNoAnswer},
  };
  for (const Row& row : rows) {
    const diagnosis::HostSeen seen = connectOnce(row.options, row.port);
    EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(row.port)) << row.name;
    EXPECT_EQ(seen.connect, row.expected) << row.name << ": " << seen.detail;
  }
}

}  // namespace
