#pragma once
// Owning wrappers around the MongoDB C driver: one RAII type per handle, and
// the few operations the tool needs, each bound by the run deadline as far
// as the driver lets it be (the rest is the console side's: Supervisor).
// Failures come back as an Error whose text is safe to show.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection_string.h"
#include "core/deadline.h"
#include "core/error.h"
#include "core/handles.h"

namespace mongo {

class Client;
void disconnect(Client client, const Deadline& ctx);

/// The driver's process-wide set-up, for as long as it lives.
class Driver {
 public:
  Driver() { mongoc_init(); }
  ~Driver() { mongoc_cleanup(); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
};

/// A BSON document on the stack, destroyed on every path.
class Document {
 public:
  Document() { bson_init(&doc_); }
  ~Document() { bson_destroy(&doc_); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  bson_t* get() { return &doc_; }

 private:
  bson_t doc_;
};

/// One index to create: a single key with its direction, and its name.
struct IndexModel {
  std::string keyField;
  std::int32_t direction;
  std::string name;
};

/// The failure that a createIndexes reply reports, in the server's words
/// (its errmsg, and " (code N)" when it has one), or none.
MaybeError replyFailure(const bson_t* reply);

/// State shared by a client and the handles made from it.
struct ClientState;

class Collection {
 public:
  const std::string& name() const { return name_; }

  /// Sends one createIndexes command for `indexes` to a server that accepts
  /// writes, once, and gives the names of the indexes on success: the index
  /// may have been new or already there. Success is a reply with `ok: 1`.
  Result<std::vector<std::string>> createIndexes(const Deadline& ctx,
                                                 const std::vector<IndexModel>& indexes);

 private:
  friend class Database;
  Collection(std::shared_ptr<ClientState> state, std::string database, std::string name)
      : state_(std::move(state)), database_(std::move(database)), name_(std::move(name)) {}

  std::shared_ptr<ClientState> state_;
  std::string database_;
  std::string name_;
};

class Database {
 public:
  /// No round trip to the server.
  Collection collection(std::string_view name) const {
    return Collection{state_, name_, std::string{name}};
  }

 private:
  friend class Client;
  Database(std::shared_ptr<ClientState> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}

  std::shared_ptr<ClientState> state_;
  std::string name_;
};

/// A client bound to the run deadline: nothing it does keeps the run waiting
/// past `ctx`. A pooled client, so that each server is watched by a thread
/// of its own: one member that is down, silent or unresolvable does not hold
/// up the others.
class Client {
 public:
  /// Parses the connection string and makes the client (a mongodb+srv://
  /// string is resolved): the run's connect step ("Mongo connect error"),
  /// yet it waits for no server: the monitors start in the background and
  /// the first command connects, so a server that cannot be reached fails
  /// the first step. `uri` and `ctx` must outlive the client.
  static Result<Client> make(Driver& driver, const Deadline& ctx, const ConnectionString& uri);

  /// No round trip to the server.
  Database database(std::string_view name) const { return Database{state_, std::string{name}}; }

  /// Closes every connection and ends the client's background work. Sends
  /// the session clean-up only while time is left, and does not wait for its
  /// answer. The result is the driver's to keep: there is nothing to report.
  friend void disconnect(Client client, const Deadline& ctx);

 private:
  explicit Client(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

  std::shared_ptr<ClientState> state_;
};

}  // namespace mongo
