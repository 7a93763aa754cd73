#pragma once
// Owners of the driver's handles, for std::unique_ptr: every deleter of the
// tool is here, one owner type per kind of handle.

#include <mongoc/mongoc.h>

#include <memory>

namespace mongo {

/// Gives a handle back to the driver with `destroy`.
template <auto destroy>
struct Destroy {
  template <typename Handle>
  void operator()(Handle* handle) const {
    destroy(handle);
  }
};

/// A handle that `destroy` ends.
template <typename Handle, auto destroy>
using Owned = std::unique_ptr<Handle, Destroy<destroy>>;

using UriPtr = Owned<mongoc_uri_t, mongoc_uri_destroy>;
using PoolPtr = Owned<mongoc_client_pool_t, mongoc_client_pool_destroy>;
/// A client of its own, not from a pool.
using ClientPtr = Owned<mongoc_client_t, mongoc_client_destroy>;
using CollectionPtr = Owned<mongoc_collection_t, mongoc_collection_destroy>;
using ApmCallbacksPtr = Owned<mongoc_apm_callbacks_t, mongoc_apm_callbacks_destroy>;

/// A client taken from a pool goes back to it.
struct PooledClientDeleter {
  mongoc_client_pool_t* pool;
  void operator()(mongoc_client_t* p) const { mongoc_client_pool_push(pool, p); }
};
using PooledClientPtr = std::unique_ptr<mongoc_client_t, PooledClientDeleter>;

}  // namespace mongo
