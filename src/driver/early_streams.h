#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/handles.h"

/// The connections that the run's commands will use, opened at once.
///
/// A pooled client's first command waits for server selection, which waits
/// for a monitor's connect, TLS handshake and hello; only then does the
/// command connection start its own connect and handshake. Opening one to
/// each seed beside the monitors saves those round trips: when the driver
/// asks for a connection to a seed, it gets the one already open.
///
/// Each opening is the driver's own connect (TCP, and TLS when the string
/// asks), bound by the run deadline as any other; one that fails is
/// forgotten, and the driver's request then connects afresh, so that a
/// failure reads as it always did. A seed that is silent or refuses holds
/// up nothing but its own thread. What the driver never asks for is closed
/// when this ends, after the pool.
///
/// The first seed is opened at once, the others kStagger later, and only if
/// the driver has not asked for a connection by then: on a near network it
/// has, and a TLS handshake with a member that takes no command (a
/// secondary) would cost more than the round trips saved. Across a network,
/// kStagger is shorter than server selection's three round trips (connect,
/// TLS handshake, hello), so the others are still ready in time.
class EarlyStreams {
 public:
  /// At most this many seeds are opened early: a replica set's voting
  /// members. A string that names thousands would start a thread for each.
  static constexpr std::size_t kMaxSeeds = 7;
  static constexpr std::chrono::milliseconds kStagger{20};

  /// How a seed is connected to, bound by the run deadline: as the driver
  /// does for `client`, whose TLS settings it reads. Null when it failed;
  /// why does not matter, since the driver then connects afresh.
  using Connect = std::function<mongoc_stream_t*(
      const mongoc_uri_t* uri, const mongoc_host_list_t* host, mongoc_client_t* client)>;

  /// Starts opening a connection to each of the first kMaxSeeds seeds of
  /// `uri`, none for mongodb+srv:// (its hosts are known only once the pool
  /// has resolved them). `tlsClient`, whose TLS settings the connects read,
  /// must outlive this.
  EarlyStreams(const mongoc_uri_t* uri, mongoc_client_t* tlsClient, Connect connect);
  ~EarlyStreams();
  EarlyStreams(const EarlyStreams&) = delete;
  EarlyStreams& operator=(const EarlyStreams&) = delete;

  /// The connection opened early to `host`, once; while it is still being
  /// opened, waits for it (no longer than its own connect may take). Null
  /// when there is none, it failed, or it had not begun.
  mongoc_stream_t* take(const mongoc_host_list_t& host);

 private:
  struct Opening {
    mongoc_host_list_t host;
    std::chrono::milliseconds after{0};
    mongoc_stream_t* stream = nullptr;
    bool begun = false;
    bool done = false;
    bool taken = false;
    std::thread thread;
  };

  void open(Opening& opening);

  const Connect connect_;
  mongo::UriPtr uri_;
  mongoc_client_t* const tlsClient_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;  // The driver has asked for a connection.
  bool ending_ = false;
  std::vector<std::unique_ptr<Opening>> openings_;
};
