#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "core/handles.h"
#include "driver/connect.h"
#include "driver/driver.h"
#include "driver/observer.h"
#include "seam/driver_seam.h"

namespace {

// The assumptions of src/seam/driver_seam.h, each against the driver
// itself: a driver that moves shows here first.

// Windows' TLS (SChannel, up to 2.5.0) says no more than that the handshake
// failed, also when no answer came.
#ifdef _WIN32
constexpr seam::Connect kTlsNoAnswer = seam::Connect::kTlsFailed;
#else
constexpr seam::Connect kTlsNoAnswer = seam::Connect::kTlsTimedOut;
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

HostSeen connectOnce(const std::string& options, int port) {
  driver();
  const Deadline ctx = Deadline::after(std::chrono::seconds{5});
  const std::string text = "mongodb://127.0.0.1:" + std::to_string(port) + "/?" + options;
  const mongo::UriPtr uri{mongoc_uri_new(text.c_str())};
  const mongo::ClientPtr client{mongoc_client_new_from_uri(uri.get())};
  Observer observer;
  bson_error_t error{};
  mongoc_stream_t* stream = connectWithin(ctx, uri.get(), mongoc_uri_get_hosts(uri.get()),
                                          client.get(), observer, &error);
  if (stream != nullptr) mongoc_stream_destroy(stream);
  const std::vector<HostSeen> seen = observer.seen();
  return seen.empty() ? HostSeen{} : seen.front();
}

// 1: the pool's monitors connect through the initiator, on threads of their
// own (5: so that none takes a connection meant for the commands); 6: under
// the name that their heartbeats give the host, whatever the string's case.
TEST(DriverSeamTest, ThePoolsMonitorsConnectThroughItsInitiator) {
  driver();
  struct Calls {
    std::atomic<int> count{0};
    std::atomic<bool> onTheRunsThread{false};
    std::thread::id run = std::this_thread::get_id();
    std::mutex mutex;
    std::string connected;  // The host as the initiator was given it.
    std::string heartbeat;  // As the failed heartbeat names it.
  } calls;
  const mongo::UriPtr uri{mongoc_uri_new("mongodb://LocalHost:1/?serverMonitoringMode=poll")};
  mongo::PoolPtr pool{mongoc_client_pool_new(uri.get())};
  seam::setPoolInitiator(
      pool.get(),
      [](const mongoc_uri_t*, const mongoc_host_list_t* host, void* context, bson_error_t* error) {
        auto& c = *static_cast<Calls*>(context);
        if (seam::forCommands(c.run)) c.onTheRunsThread = true;
        {
          const std::lock_guard lock{c.mutex};
          c.connected = host->host_and_port;
        }
        ++c.count;
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                       "refused by the test");
        return static_cast<mongoc_stream_t*>(nullptr);
      },
      &calls);
  const std::unique_ptr<mongoc_apm_callbacks_t, decltype(&mongoc_apm_callbacks_destroy)> callbacks{
      mongoc_apm_callbacks_new(), &mongoc_apm_callbacks_destroy};
  mongoc_apm_set_server_heartbeat_failed_cb(
      callbacks.get(), [](const mongoc_apm_server_heartbeat_failed_t* event) {
        auto& c = *static_cast<Calls*>(mongoc_apm_server_heartbeat_failed_get_context(event));
        const std::lock_guard lock{c.mutex};
        c.heartbeat = mongoc_apm_server_heartbeat_failed_get_host(event)->host_and_port;
      });
  mongoc_client_pool_set_apm_callbacks(pool.get(), callbacks.get(), &calls);
  mongo::PooledClientPtr client{mongoc_client_pool_pop(pool.get()),
                                mongo::PooledClientDeleter{pool.get()}};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{5};
  const auto both = [&] {
    const std::lock_guard lock{calls.mutex};
    return calls.count > 0 && !calls.heartbeat.empty();
  };
  while (!both() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  client.reset();
  pool.reset();
  EXPECT_GT(calls.count, 0);
  EXPECT_FALSE(calls.onTheRunsThread);
  EXPECT_FALSE(calls.heartbeat.empty());
  EXPECT_TRUE(seam::sameHost(calls.connected, calls.heartbeat))
      << calls.connected << " / " << calls.heartbeat;
  EXPECT_FALSE(seam::sameHost(calls.connected, "localhost:2"));
}

// 4: every function of the table is ours, and the driver's calls reach them.
TEST(DriverSeamTest, AStreamOfOursTakesEveryCall) {
  struct Ours {
    mongoc_stream_t table;
    int calls = 0;
  } ours;
  seam::fillStreamTable(
      ours.table,
      {[](mongoc_stream_t* s) { reinterpret_cast<Ours*>(s)->calls += 100; },
       [](mongoc_stream_t* s) { reinterpret_cast<Ours*>(s)->calls += 100; },
       [](mongoc_stream_t* s) {
         ++reinterpret_cast<Ours*>(s)->calls;
         return 0;
       },
       [](mongoc_stream_t* s) {
         ++reinterpret_cast<Ours*>(s)->calls;
         return 0;
       },
       [](mongoc_stream_t* s, mongoc_iovec_t*, size_t, std::int32_t) -> ssize_t {
         ++reinterpret_cast<Ours*>(s)->calls;
         return 0;
       },
       [](mongoc_stream_t* s, mongoc_iovec_t*, size_t, size_t, std::int32_t) -> ssize_t {
         ++reinterpret_cast<Ours*>(s)->calls;
         return 0;
       },
       [](mongoc_stream_t* s, int, int, void*, mongoc_socklen_t) {
         ++reinterpret_cast<Ours*>(s)->calls;
         return 0;
       },
       [](mongoc_stream_t* s) {
         ++reinterpret_cast<Ours*>(s)->calls;
         return false;
       },
       [](mongoc_stream_poll_t* p, size_t, std::int32_t) -> ssize_t {
         ++reinterpret_cast<Ours*>(p[0].stream)->calls;
         return 0;
       },
       [](mongoc_stream_t* s) {
         ++reinterpret_cast<Ours*>(s)->calls;
         return false;
       },
       [](mongoc_stream_t* s) {
         ++reinterpret_cast<Ours*>(s)->calls;
         return false;
       }});
  mongoc_stream_t* s = &ours.table;
  EXPECT_EQ(mongoc_stream_get_base_stream(s), s);  // The innermost: polled as it is.
  mongoc_iovec_t iov{};
  char byte = 0;
  iov.iov_base = &byte;
  iov.iov_len = 1;
  mongoc_stream_close(s);
  mongoc_stream_flush(s);
  mongoc_stream_writev(s, &iov, 1, 0);
  mongoc_stream_readv(s, &iov, 1, 0, 0);
  int value = 1;
  mongoc_stream_setsockopt(s, 0, 0, &value, sizeof value);
  mongoc_stream_check_closed(s);
  mongoc_stream_poll_t poll{s, POLLIN, 0};
  mongoc_stream_poll(&poll, 1, 0);
  mongoc_stream_timed_out(s);
  mongoc_stream_should_retry(s);
  EXPECT_EQ(ours.calls, 9);
  mongoc_stream_destroy(s);
  EXPECT_EQ(ours.calls, 109);
}

// 3: the TLS stream's words, and OpenSSL's within them, as the driver gives
// them (2.5.0: mongoc-stream-tls.c, mongoc-stream-tls-openssl.c).
TEST(DriverSeamTest, EachTlsFailureReadsAsItsCause) {
  using platform::PeerSent;
  using seam::Connect;
  struct Row {
    const char* message;
    PeerSent sent;
    Connect expected;
    const char* detail;
  };
  const std::string ssl = "TLS handshake failed: error:0A000000:SSL routines::";
  const Row rows[] = {
      {"TLS handshake failed: certificate verify failed (20): unable to get local issuer "
       "certificate",
       PeerSent::kSomething, Connect::kCertificate, "unable to get local issuer certificate"},
      {"TLS handshake failed: certificate verify failed (19): self-signed certificate in "
       "certificate chain",
       PeerSent::kSomething, Connect::kCertificate, "self-signed certificate in certificate chain"},
      {"TLS handshake failed: certificate verify failed (10): certificate has expired",
       PeerSent::kSomething, Connect::kCertificateExpired, "certificate has expired"},
      {"TLS handshake failed: certificate verify failed (62): hostname mismatch",
       PeerSent::kSomething, Connect::kCertificateName, "hostname mismatch"},
      {"TLS handshake failed: certificate verify failed (23): certificate revoked",
       PeerSent::kSomething, Connect::kCertificateOther, "certificate revoked"},
      {"TLS handshake failed: Failed certificate verification", PeerSent::kSomething,
       Connect::kCertificateName, ""},
      {"TLS handshake timed out.", PeerSent::kNothing, Connect::kTlsTimedOut, ""},
      // The timers' race: "failed." from a peer that sent nothing got no answer.
      {"TLS handshake failed.", PeerSent::kNothing, Connect::kTlsTimedOut, ""},
      {"TLS handshake failed.", PeerSent::kSomething, Connect::kTlsFailed, ""},
      {"TLS handshake failed.", PeerSent::kUnknown, Connect::kTlsFailed, ""},
      {"TLS handshake failed: Connection reset by peer", PeerSent::kSomething, Connect::kTlsFailed,
       "Connection reset by peer"},
      // The client's TLS settings, which the driver could not load: no handshake began.
      {"Failed initialize TLS state.", PeerSent::kUnknown, Connect::kTlsSetup, ""},
      // SChannel's words (Windows).
      {"failed to receive handshake, SSL/TLS connection failed", PeerSent::kUnknown,
       Connect::kTlsClosed, ""},
      {"SSL Certification verification failed: hostname doesn't match certificate",
       PeerSent::kUnknown, Connect::kCertificateName, "hostname doesn't match certificate"},
      {"SSL Certification verification failed: Untrusted root certificate", PeerSent::kUnknown,
       Connect::kCertificate, "Untrusted root certificate"},
      {"SSL Certification verification failed: certificate has expired", PeerSent::kUnknown,
       Connect::kCertificateExpired, "certificate has expired"},
      // SChannel's statuses, by number (winerror.h), whatever the system's language.
      {"Failed to initialize security context: (0x80090331) The client and server cannot "
       "communicate, because they do not possess a common algorithm.\r\n",
       PeerSent::kUnknown, Connect::kTlsVersion,
       "The client and server cannot communicate, because they do not possess a common algorithm."},
      {"Failed to initialize security context: (0x80090308) Le jeton fourni n'est pas valide.",
       PeerSent::kUnknown, Connect::kTlsNotTls, "Le jeton fourni n'est pas valide."},
      {"Failed to initialize security context: (0x800B010C) revoked", PeerSent::kUnknown,
       Connect::kCertificateOther, "revoked"},
      {"Failed to initialize security context: (0x80090320) credentials", PeerSent::kUnknown,
       Connect::kTlsClientCertificate, "credentials"},
      {"Failed to initialize security context: (0x80090326) The message received was unexpected "
       "or badly formatted.",
       PeerSent::kUnknown, Connect::kTlsFailed,
       "The message received was unexpected or badly formatted."},
      {"initial InitializeSecurityContextA failed: (0x80090302) not supported", PeerSent::kUnknown,
       Connect::kTlsVersion, "not supported"},
  };
  const auto read = [](const std::string& message, PeerSent sent, std::string& detail) {
    bson_error_t error{};
    error.domain = MONGOC_ERROR_STREAM;
    error.code = MONGOC_ERROR_STREAM_SOCKET;
    bson_strncpy(error.message, message.c_str(), sizeof error.message);
    return seam::failedConnect(error, seam::Connected{nullptr, 0, sent}, 10, 2000, detail);
  };
  for (const Row& row : rows) {
    std::string detail;
    EXPECT_EQ(read(row.message, row.sent, detail), row.expected) << row.message;
    EXPECT_EQ(detail, row.detail) << row.message;
  }
  // The alert a server sent, or what this side made of its bytes.
  const std::pair<const char*, Connect> alerts[] = {
      {"tlsv1 alert unknown ca", Connect::kTlsClientCertificate},
      {"tlsv13 alert certificate required", Connect::kTlsClientCertificate},
      {"sslv3 alert bad certificate", Connect::kTlsClientCertificate},
      {"sslv3 alert handshake failure", Connect::kTlsRefused},
      {"no shared cipher", Connect::kTlsVersion},
      {"tlsv1 alert protocol version", Connect::kTlsVersion},
      {"wrong version number", Connect::kTlsNotTls},
      {"packet length too long", Connect::kTlsNotTls},
      {"unexpected eof while reading", Connect::kTlsClosed},
      {"tlsv1 alert internal error", Connect::kTlsFailed},
  };
  for (const auto& [reason, expected] : alerts) {
    std::string detail;
    EXPECT_EQ(read(ssl + reason, PeerSent::kSomething, detail), expected) << reason;
  }
}

// 2 and 3: how each connect ended, against sockets of the test's own.
TEST(DriverSeamTest, EachConnectIsSeenAsItEnded) {
  const Peer closed{false};
  const Peer silent{true};
  struct Row {
    const char* name;
    std::string options;
    int port;
    seam::Connect expected;
  };
  const std::vector<Row> rows{
      {"refused", "connectTimeoutMS=2000", closed.port, seam::Connect::kRefused},
      {"taken", "connectTimeoutMS=2000", silent.port, seam::Connect::kConnected},
      {"taken, and the TLS handshake never answered", "connectTimeoutMS=300&tls=true", silent.port,
       kTlsNoAnswer},
  };
  for (const Row& row : rows) {
    const HostSeen seen = connectOnce(row.options, row.port);
    EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(row.port)) << row.name;
    EXPECT_EQ(seen.connect, row.expected) << row.name << ": " << seen.detail;
  }
}

bson_error_t errorOf(std::uint32_t domain, std::uint32_t code, const char* message) {
  bson_error_t error{};
  bson_set_error(&error, domain, code, "%s", message);
  return error;
}

// What the driver's words keep, once the tool's own say the rest.
TEST(DriverSeamTest, TheDriversWordsSayWhatTheToolsDoNot) {
  struct Row {
    const char* name;
    bson_error_t error;
    std::vector<std::string> warnings;
    seam::Unsaid unsaid;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"a repeated server's message, said once",
       errorOf(MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_AUTHENTICATE,
               "Authentication failed.: Authentication failed: Authentication failed."),
       {"Failed authentication to db1:27017 (Authentication failed.)"},
       {},
       "Authentication failed.: Failed authentication to db1:27017"},
      {"the deadline's timeout, which the tool says",
       errorOf(MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
               "No suitable servers found: `serverSelectionTimeoutMS` expired: [connection refused "
               "calling hello on 'db1:27017']"),
       {},
       {.selectionTimeout = true},
       "No suitable servers found: [connection refused calling hello on 'db1:27017']"},
      {"the string's own timeout, which it names",
       errorOf(MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
               "No suitable servers found: `serverSelectionTimeoutMS` expired: [x]"),
       {},
       {},
       "No suitable servers found: `serverSelectionTimeoutMS` expired: [x]"},
      {"a command that went out, whatever the driver calls it",
       errorOf(MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET,
               "Failed to send \"createIndexes\" command with database \"TALVO\": Failed to read 4 "
               "bytes: socket error or timeout"),
       {},
       {.commandSent = true},
       "Failed to read 4 bytes: socket error or timeout"},
      {"a command whose fate the tool cannot tell",
       errorOf(MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET,
               "Failed to send \"createIndexes\" command with database \"TALVO\": socket error"),
       {},
       {},
       "Failed to send \"createIndexes\" command with database \"TALVO\": socket error"},
      {"a part and its bracket that repeat",
       errorOf(MONGOC_ERROR_SERVER, 2, "boom (code 2): boom (code 2)"),
       {},
       {},
       "boom (code 2)"},
      {"a part quoted twice, with either quote",
       errorOf(
           MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG,
           "Invalid host specifier \"127.0.0.1:70000\": Invalid host specifier '127.0.0.1:70000': "
           "Invalid port string '70000'"),
       {},
       {},
       "Invalid host specifier \"127.0.0.1:70000\": Invalid port string '70000'"},
      {"nothing", errorOf(0, 0, ""), {}, {}, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(seam::wordsOf(row.error, row.warnings, row.unsaid), row.expected) << row.name;
  }
  EXPECT_TRUE(seam::selectionTimedOut(rows[1].error));
  EXPECT_FALSE(seam::selectionTimedOut(
      errorOf(MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
              "No suitable servers found (`serverSelectionTryOnce` set)")));
}

// The messages as the driver writes them: an OP_MSG, or the OP_QUERY of a
// first hello, with the command as their one document.
std::string message(std::int32_t opCode, const bson_t* command) {
  std::string body;
  const auto le32 = [&body](std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      body += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  const std::string document(reinterpret_cast<const char*>(bson_get_data(command)), command->len);
  std::string rest;
  if (opCode == 2013) {
    rest = std::string(4, '\0') + std::string(1, '\0') + document;  // flags, a kind 0 section
  } else {
    rest = std::string(4, '\0') + "admin.$cmd" + std::string(1, '\0') + std::string(8, '\0') +
           document;
  }
  le32(static_cast<std::int32_t>(16 + rest.size()));
  le32(7);
  le32(0);
  le32(opCode);
  return body + rest;
}

TEST(DriverSeamTest, TheMechanismBegunIsReadFromTheDriversOwnMessage) {
  const auto read = [](mongo::Document& document, const char* json) {
    bson_error_t error{};
    return bson_init_from_json(document.get(), json, -1, &error);
  };
  struct Row {
    const char* name;
    std::int32_t opCode;
    const char* json;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"saslStart", 2013,
       R"({"saslStart": 1, "mechanism": "SCRAM-SHA-1", "payload": "x", "$db": "admin"})",
       "SCRAM-SHA-1"},
      {"X.509", 2013, R"({"authenticate": 1, "mechanism": "MONGODB-X509", "$db": "$external"})",
       "MONGODB-X509"},
      {"a first hello that speculates", 2004,
       R"({"isMaster": 1, "speculativeAuthenticate": {"saslStart": 1, "mechanism": "SCRAM-SHA-256", "db": "admin"}})",
       "SCRAM-SHA-256"},
      {"a hello without", 2004, R"({"isMaster": 1, "saslSupportedMechs": "admin.svc"})", ""},
      {"the command itself", 2013, R"({"createIndexes": "product_fund", "$db": "TALVO"})", ""},
  };
  for (const Row& row : rows) {
    mongo::Document command;
    ASSERT_TRUE(read(command, row.json)) << row.name;
    EXPECT_EQ(seam::mechanismBegun(message(row.opCode, command.get())), row.expected) << row.name;
  }
  mongo::Document sasl;
  ASSERT_TRUE(read(sasl, rows[0].json));
  const std::string whole = message(2013, sasl.get());
  EXPECT_EQ(seam::mechanismBegun(whole.substr(0, whole.size() - 3)), "") << "a message cut short";
  EXPECT_EQ(seam::mechanismBegun("HTTP/1.1 400"), "");
}

}  // namespace
