#pragma once

#include <mongoc/mongoc.h>

#include <atomic>
#include <thread>

class Deadline;
class EarlyStreams;
class Observer;

/// Everything the driver sends or receives goes through a stream made by its
/// stream initiator. The driver has no whole-operation timeout (timeoutMS is
/// not supported, up to 2.5.0): installing this one bounds every connect,
/// TLS handshake, read, write and poll of the client's commands by the run
/// deadline, so that a failure at the deadline says what the driver saw:
///
/// - a connect (with its TLS handshake) gets connectTimeoutMS cut down to the
///   time left, and none starts once the deadline has passed;
/// - every stream it hands out is wrapped so that each read, write and poll
///   waits at most for the time left, and fails at once after it.
///
/// The wrapper presents itself as the innermost stream: the driver polls the
/// innermost stream directly, and would otherwise bypass the deadline there.
///
/// A connection opened early (`early`, which may be null) is handed out
/// first to the client's commands, wrapped the same way.
///
/// Installed on the pool, it makes the monitors' connections too, so that
/// `observer` hears how every connect and every request went, host by host.
///
/// Once sendOnly() has been called, its streams still send, but no longer
/// wait for an answer: the session clean-up that ends a run is sent, and the
/// run does not wait a round trip for a reply it has no use for.
///
/// Installs itself as the stream initiator of `pool`, before its first
/// client is taken, for as long as the pool lives: it must outlive the pool.
/// `tlsClient` is a client of our own made from the same string, whose TLS
/// settings each connect reads. The initiator's commands connections are
/// those it makes on the thread that made it, the run's.
class DeadlineInitiator {
 public:
  DeadlineInitiator(mongoc_client_pool_t* pool, mongoc_client_t* tlsClient,
                    const Deadline& deadline, EarlyStreams* early, Observer& observer);
  DeadlineInitiator(const DeadlineInitiator&) = delete;
  DeadlineInitiator& operator=(const DeadlineInitiator&) = delete;

  void sendOnly() { sendOnly_ = true; }

 private:
  static mongoc_stream_t* initiate(const mongoc_uri_t* uri, const mongoc_host_list_t* host,
                                   void* self, bson_error_t* error);

  mongoc_client_t* tlsClient_;
  const Deadline& deadline_;
  EarlyStreams* early_;
  Observer& observer_;
  const std::thread::id commandsThread_;
  std::atomic<bool> sendOnly_{false};
};
