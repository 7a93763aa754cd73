#pragma once
// Owners of the driver's handles: one deleter each, for std::unique_ptr.

#include <mongoc/mongoc.h>

#include <memory>

namespace mongo {

struct UriDeleter {
  void operator()(mongoc_uri_t* p) const { mongoc_uri_destroy(p); }
};
struct PoolDeleter {
  void operator()(mongoc_client_pool_t* p) const { mongoc_client_pool_destroy(p); }
};
/// A client taken from a pool goes back to it.
struct PooledClientDeleter {
  mongoc_client_pool_t* pool;
  void operator()(mongoc_client_t* p) const { mongoc_client_pool_push(pool, p); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* p) const { mongoc_collection_destroy(p); }
};
/// A client of its own, not from a pool.
struct ClientDeleter {
  void operator()(mongoc_client_t* p) const { mongoc_client_destroy(p); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using PoolPtr = std::unique_ptr<mongoc_client_pool_t, PoolDeleter>;
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using PooledClientPtr = std::unique_ptr<mongoc_client_t, PooledClientDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

}  // namespace mongo
