#pragma once

#include <mongoc/mongoc.h>

class Deadline;
class Observer;

/// Connects to `host` as the driver's own initiator does for `client` (TCP,
/// then TLS when the string asks for it), within the string's
/// connectTimeoutMS cut down to the time left; nothing starts once the
/// deadline has passed. The stream is the driver's, not wrapped. How the
/// connect went is told to `observer`.
mongoc_stream_t* connectWithin(const Deadline& deadline, const mongoc_uri_t* uri,
                               const mongoc_host_list_t* host, mongoc_client_t* client,
                               Observer& observer, bson_error_t* error);
