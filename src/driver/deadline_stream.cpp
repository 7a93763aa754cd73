#include "deadline_stream.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "deadline.h"
#include "early_streams.h"

// The driver's own initiator, and the setter behind the public one: both
// exported by every build of the driver, but declared only in its private
// headers.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host,
                                                                   void* client,
                                                                   bson_error_t* error);
extern "C" void _mongoc_client_set_stream_initiator_single_or_pooled(  // NOLINT(bugprone-reserved-identifier): the driver's name
    mongoc_client_t* client, mongoc_stream_initiator_t initiator, void* user_data);

namespace {

// Outside the range of the driver's own stream types.
constexpr int kDeadlineStreamType = 0x7D1;
constexpr int32_t kDefaultConnectTimeoutMs = 10000;

struct DeadlineStream {
  mongoc_stream_t vtable;  // First, so the driver can treat this as a stream.
  mongoc_stream_t* base;
  const Deadline* deadline;
  const std::atomic<bool>* closing;
  bool timedOut;
};

DeadlineStream* self(mongoc_stream_t* stream) { return reinterpret_cast<DeadlineStream*>(stream); }

enum class Wait { kExpired, kCut, kKept };

// The driver's timeout for one call, cut down to the time left. The driver
// passes 0 for "do not block" and a negative value for "no limit".
Wait clampTimeout(const Deadline& deadline, int32_t& timeoutMs) {
  const long long left = deadline.remainingMs();
  if (left <= 0) return Wait::kExpired;
  if (timeoutMs < 0 || timeoutMs > left) {
    timeoutMs = static_cast<int32_t>(left);
    return Wait::kCut;
  }
  return Wait::kKept;
}

void settle(Wait wait, bool failed, const Deadline& deadline) {
  if (wait == Wait::kCut && failed) deadline.settle();
}

ssize_t expire(DeadlineStream* s) {
  s->timedOut = true;
  errno = ETIMEDOUT;
  return -1;
}

void destroyStream(mongoc_stream_t* stream) {
  DeadlineStream* s = self(stream);
  mongoc_stream_destroy(s->base);
  delete s;
}

void failStream(mongoc_stream_t* stream) {
  DeadlineStream* s = self(stream);
  mongoc_stream_failed(s->base);
  delete s;
}

int closeStream(mongoc_stream_t* stream) { return mongoc_stream_close(self(stream)->base); }

int flushStream(mongoc_stream_t* stream) { return mongoc_stream_flush(self(stream)->base); }

ssize_t writevStream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt,
                     int32_t timeoutMs) {
  DeadlineStream* s = self(stream);
  const Wait wait = clampTimeout(*s->deadline, timeoutMs);
  if (wait == Wait::kExpired) return expire(s);
  const ssize_t written = mongoc_stream_writev(s->base, iov, iovcnt, timeoutMs);
  settle(wait, written < 0, *s->deadline);
  return written;
}

ssize_t readvStream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t minBytes,
                    int32_t timeoutMs) {
  DeadlineStream* s = self(stream);
  const Wait wait = clampTimeout(*s->deadline, timeoutMs);
  if (wait == Wait::kExpired || (s->closing != nullptr && *s->closing)) return expire(s);
  const ssize_t received = mongoc_stream_readv(s->base, iov, iovcnt, minBytes, timeoutMs);
  settle(wait, received < 0, *s->deadline);
  return received;
}

int setsockoptStream(mongoc_stream_t* stream, int level, int name, void* value,
                     mongoc_socklen_t length) {
  return mongoc_stream_setsockopt(self(stream)->base, level, name, value, length);
}

bool checkClosedStream(mongoc_stream_t* stream) {
  return mongoc_stream_check_closed(self(stream)->base);
}

bool timedOutStream(mongoc_stream_t* stream) {
  DeadlineStream* s = self(stream);
  return s->timedOut || mongoc_stream_timed_out(s->base);
}

bool shouldRetryStream(mongoc_stream_t* stream) {
  return mongoc_stream_should_retry(self(stream)->base);
}

// The driver polls the innermost stream of each of its streams, which is this
// one; polling is passed on to the wrapped streams with the time cut down.
ssize_t pollStreams(mongoc_stream_poll_t* streams, size_t count, int32_t timeoutMs) {
  if (count == 0) return 0;
  const Deadline& deadline = *self(streams[0].stream)->deadline;
  const Wait wait = clampTimeout(deadline, timeoutMs);
  if (wait == Wait::kExpired) {
    // Report every stream as failed, so that pending work ends now instead
    // of polling again and again until the driver's own timeout.
    for (size_t i = 0; i < count; ++i) {
      self(streams[i].stream)->timedOut = true;
      streams[i].revents = POLLERR;
    }
    return static_cast<ssize_t>(count);
  }
  std::vector<mongoc_stream_poll_t> inner(count);
  for (size_t i = 0; i < count; ++i) {
    inner[i] = {self(streams[i].stream)->base, streams[i].events, 0};
  }
  const ssize_t ready = mongoc_stream_poll(inner.data(), count, timeoutMs);
  settle(wait, ready == 0, deadline);
  for (size_t i = 0; i < count; ++i) streams[i].revents = inner[i].revents;
  return ready;
}

}  // namespace

mongoc_stream_t* newDeadlineStream(mongoc_stream_t* base, const Deadline& deadline,
                                   const std::atomic<bool>* closing) {
  auto* s = new DeadlineStream{};
  s->vtable.type = kDeadlineStreamType;
  s->vtable.destroy = destroyStream;
  s->vtable.failed = failStream;
  s->vtable.close = closeStream;
  s->vtable.flush = flushStream;
  s->vtable.writev = writevStream;
  s->vtable.readv = readvStream;
  s->vtable.setsockopt = setsockoptStream;
  s->vtable.get_base_stream = nullptr;  // See the header: we are the innermost.
  s->vtable.check_closed = checkClosedStream;
  s->vtable.poll = pollStreams;
  s->vtable.timed_out = timedOutStream;
  s->vtable.should_retry = shouldRetryStream;
  s->base = base;
  s->deadline = &deadline;
  s->closing = closing;
  s->timedOut = false;
  return &s->vtable;
}

DeadlineInitiator::DeadlineInitiator(mongoc_client_t* client, const Deadline& deadline,
                                     EarlyStreams* early)
    : client_(client), deadline_(deadline), early_(early) {
  // mongoc_client_set_stream_initiator() refuses a client taken from a pool
  // (up to 2.5.0), with nothing but a log line; the setter it calls for a
  // single-threaded client takes a pooled one too, for its command
  // connections (the monitors keep their own).
  _mongoc_client_set_stream_initiator_single_or_pooled(client, &DeadlineInitiator::initiate, this);
}

mongoc_stream_t* connectWithin(const Deadline& deadline, const mongoc_uri_t* uri,
                               const mongoc_host_list_t* host, mongoc_client_t* client,
                               bson_error_t* error) {
  int32_t timeoutMs = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  if (timeoutMs <= 0) timeoutMs = kDefaultConnectTimeoutMs;  // 0 means the default.
  if (clampTimeout(deadline, timeoutMs) == Wait::kExpired) {
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                   "no time left to connect to %s", host->host_and_port);
    return nullptr;
  }
  // The default initiator bounds both the TCP connect and the TLS handshake
  // by the connectTimeoutMS of the string it is given.
  std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> bounded{mongoc_uri_copy(uri),
                                                                       &mongoc_uri_destroy};
  mongoc_uri_set_option_as_int32(bounded.get(), MONGOC_URI_CONNECTTIMEOUTMS, timeoutMs);
  return mongoc_client_default_stream_initiator(bounded.get(), host, client, error);
}

mongoc_stream_t* DeadlineInitiator::initiate(const mongoc_uri_t* uri,
                                             const mongoc_host_list_t* host, void* self,
                                             bson_error_t* error) {
  const auto& initiator = *static_cast<const DeadlineInitiator*>(self);
  mongoc_stream_t* base = nullptr;
  if (initiator.early_ != nullptr && !initiator.deadline_.expired()) {
    base = initiator.early_->take(*host);
  }
  if (base == nullptr) base = connectWithin(initiator.deadline_, uri, host, initiator.client_, error);
  if (base == nullptr) return nullptr;
  return newDeadlineStream(base, initiator.deadline_, &initiator.closing_);
}
