#pragma once

#include <mongoc/mongoc.h>

#include <atomic>

class Deadline;
class EarlyStreams;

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
/// first, wrapped the same way.
///
/// Once closing() has been called, its streams still send, but no longer
/// wait for an answer: the session clean-up that ends a run is sent, and the
/// run does not wait a round trip for a reply it has no use for.
///
/// Installs itself as the initiator of `client` for as long as it lives;
/// it must outlive the client, and `deadline` and `early` must outlive it.
class DeadlineInitiator {
 public:
  DeadlineInitiator(mongoc_client_t* client, const Deadline& deadline, EarlyStreams* early);
  DeadlineInitiator(const DeadlineInitiator&) = delete;
  DeadlineInitiator& operator=(const DeadlineInitiator&) = delete;

  void closing() { closing_ = true; }

 private:
  static mongoc_stream_t* initiate(const mongoc_uri_t* uri, const mongoc_host_list_t* host,
                                   void* self, bson_error_t* error);

  mongoc_client_t* client_;
  const Deadline& deadline_;
  EarlyStreams* early_;
  std::atomic<bool> closing_{false};
};

/// Connects to `host` as the driver's own initiator does for `client` (TCP,
/// then TLS when the string asks for it), within the string's
/// connectTimeoutMS cut down to the time left; nothing starts once the
/// deadline has passed. The stream is the driver's, not wrapped.
mongoc_stream_t* connectWithin(const Deadline& deadline, const mongoc_uri_t* uri,
                               const mongoc_host_list_t* host, mongoc_client_t* client,
                               bson_error_t* error);

/// Wraps `base`, taking ownership of it. While `closing` (if given) is true,
/// a read fails at once, as a timed-out one.
mongoc_stream_t* newDeadlineStream(mongoc_stream_t* base, const Deadline& deadline,
                                   const std::atomic<bool>* closing = nullptr);
