#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/connection_string.h"
#include "core/deadline.h"
#include "core/handles.h"
#include "driver/driver.h"
#include "driver/driver_log.h"
#include "driver/initiator.h"
#include "driver/observer.h"

namespace {

// The texts that the driver side writes into a failure itself, each read
// whole as it reaches the ❌ line (the console side's own: test_run_end.cpp).

mongo::Driver& driver() {
  // Made on first use and shared by the calls that follow in this process.
  static mongo::Driver instance;
  return instance;
}

std::string connectFailure(const char* uri, std::chrono::milliseconds budget) {
  driver();
  DriverLog quiet;
  const Deadline ctx = Deadline::after(budget);
  const ConnectionString connectionString{uri};
  auto client = mongo::Client::make(driver(), ctx, connectionString);
  return client.ok() ? "(no failure)" : client.error().message();
}

std::string replyFailure(const char* json) {
  bson_error_t error{};
  // The length -1 tells libbson that the text ends at its NUL. The parsed reply belongs to this
  // function, which must destroy it.
  bson_t* reply = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json), -1, &error);
  if (reply == nullptr) return std::string{"(not JSON) "} + error.message;
  const MaybeError failure = mongo::replyFailure(reply);
  bson_destroy(reply);
  // Read after the reply is destroyed, so the failure must hold its own text and not point into
  // the reply.
  return failure ? failure->message() : "(no failure)";
}

// What a pool whose deadline has passed makes of its first connection: its
// monitor connects through the initiator too, and says what it refused.
std::string connectionPastTheDeadline() {
  driver();
  DriverLog quiet;
  const Deadline ctx = Deadline::after(std::chrono::milliseconds{0});
  const mongo::UriPtr uri{mongoc_uri_new("mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=300")};
  mongo::PoolPtr pool{mongoc_client_pool_new(uri.get())};
  const mongo::ClientPtr tls{mongoc_client_new_from_uri(uri.get())};
  Observer observer;
  const DeadlineInitiator initiator{pool.get(), tls.get(), ctx, nullptr, observer};
  mongo::PooledClientPtr client{mongoc_client_pool_pop(pool.get()),
                                mongo::PooledClientDeleter{pool.get()}};
  bson_error_t error{};
  mongoc_server_description_t* selected =
      mongoc_client_select_server(client.get(), true, nullptr, &error);
  const std::string text = selected != nullptr ? "(no failure)" : error.message;
  mongoc_server_description_destroy(selected);
  client.reset();
  pool.reset();  // Before the initiator it uses.
  return text;
}

TEST(DriverTextTest, EachFailureOfOursReadsWhole) {
  constexpr std::chrono::milliseconds kTime{10000};
  struct Row {
    const char* name;
    std::function<std::string()> text;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"X.509 without TLS",
       [&] {
         return connectFailure("mongodb://127.0.0.1:1/TALVO?authMechanism=MONGODB-X509", kTime);
       },
       "[E111] authMechanism=MONGODB-X509 authenticates with a TLS client certificate: the "
       "connection string needs tls=true and tlsCertificateKeyFile. Nothing was sent to any "
       "server."},
      {"no time left to make the client",
       [] { return connectFailure("mongodb://127.0.0.1:1/TALVO", std::chrono::milliseconds{0}); },
       "[E701] deadline exceeded"},
      {"no time left to connect", connectionPastTheDeadline,
       "No suitable servers found: `serverSelectionTimeoutMS` expired: "
       "[no time left to connect to 127.0.0.1:1]. Topology type: Single"},
      {"a writeConcernError that is no document",
       [] { return replyFailure(R"({"ok": 1.0, "writeConcernError": "boom"})"); },
       "the server's reply holds a writeConcernError the driver cannot read"},
      {"the server's message and code",
       [] { return replyFailure(R"({"ok": 0.0, "errmsg": "boom", "code": 67})"); },
       "boom (code 67)"},
      {"no ok: 1, a code",
       [] { return replyFailure(R"({"ok": 0.0, "code": {"$numberLong": "4294967296"}})"); },
       "the server's reply has no ok: 1 (code 4294967296)"},
      {"no ok: 1, no code", [] { return replyFailure(R"({"ok": null})"); },
       "the server's reply has no ok: 1"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text(), row.expected) << row.name;
}

}  // namespace
