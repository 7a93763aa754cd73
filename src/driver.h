#pragma once
// Owning wrappers around the MongoDB C driver: one RAII type per handle, and
// the few operations the tool needs, each bounded by the run deadline and
// each reporting failure as an Error whose text is safe to show.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection_string.h"
#include "deadline.h"
#include "error.h"

namespace mongo {

/// The driver's process-wide set-up, from construction to destruction.
class Driver {
 public:
  Driver() { mongoc_init(); }
  ~Driver() { mongoc_cleanup(); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
};

struct UriDeleter {
  void operator()(mongoc_uri_t* p) const { mongoc_uri_destroy(p); }
};
struct ClientDeleter {
  void operator()(mongoc_client_t* p) const { mongoc_client_destroy(p); }
};
struct DatabaseDeleter {
  void operator()(mongoc_database_t* p) const { mongoc_database_destroy(p); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* p) const { mongoc_collection_destroy(p); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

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

/// State shared by a client and the handles made from it.
struct Connection;

class Collection {
 public:
  const std::string& name() const { return name_; }

  /// Sends one createIndexes command for `indexes` to a server that accepts
  /// writes, once, and gives the names of the indexes on success: the index
  /// may have been new or already there.
  Result<std::vector<std::string>> createIndexes(const Deadline& ctx,
                                                 const std::vector<IndexModel>& indexes);

 private:
  friend class Database;
  Collection(CollectionPtr handle, std::string name, Connection& connection)
      : handle_(std::move(handle)), name_(std::move(name)), connection_(&connection) {}

  CollectionPtr handle_;
  std::string name_;
  Connection* connection_;
};

class Database {
 public:
  /// No round trip to the server.
  Collection collection(std::string_view name);

 private:
  friend class Client;
  Database(DatabasePtr handle, Connection& connection)
      : handle_(std::move(handle)), connection_(&connection) {}

  DatabasePtr handle_;
  Connection* connection_;
};

/// A single-threaded client bound to the run deadline: nothing it does waits
/// past `ctx`. Handles made from it must be gone before it is disconnected.
class Client {
 public:
  /// Parses the connection string and makes the client; does not wait for a
  /// server. `uri` and `ctx` must outlive the client.
  static Result<Client> connect(const Deadline& ctx, const ConnectionString& uri);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  /// No round trip to the server.
  Database database(std::string_view name);

  /// Closes every connection and ends the client's background work. Sends
  /// the session clean-up only while time is left. The result is the
  /// driver's to keep: there is nothing to report.
  friend void disconnect(Client client, const Deadline& ctx);

 private:
  explicit Client(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace mongo
