#pragma once

#include <mongoc/mongoc.h>

#include <atomic>
#include <cstddef>

#include "driver/observer.h"

class Deadline;

/// What a stream tells the observer: the host and the connection, and
/// whether it runs without TLS (a TLS record back then says much).
struct StreamWitness {
  Observer* observer = nullptr;
  Observer::Host* host = nullptr;
  std::size_t connection = 0;
  bool plain = false;
  bool commands = false;  // It carries the tool's commands, and their authentication.
};

/// Wraps `base`, taking ownership of it. While `sendOnly` (if given) is true,
/// a read fails at once, as a timed-out one.
mongoc_stream_t* newDeadlineStream(mongoc_stream_t* base, const Deadline& deadline,
                                   const std::atomic<bool>* sendOnly = nullptr,
                                   StreamWitness witness = {});
