#include "driver/deadline_stream.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "seam/driver_seam.h"

namespace {

struct DeadlineStream {
  mongoc_stream_t vtable;  // First, so the driver can treat this as a stream.
  mongoc_stream_t* base;
  const Deadline* deadline;
  const std::atomic<bool>* sendOnly;
  bool timedOut;
  bool heard;  // Bytes came back on it: what comes next is not a reply's start.
  StreamWitness witness;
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

// A wait cut down to the deadline that failed: the deadline is reached.
void passIfCutShort(Wait wait, bool failed, const Deadline& deadline) {
  if (wait == Wait::kCut && failed) deadline.passIfWithin();
}

ssize_t expire(DeadlineStream* s) {
  s->timedOut = true;
  errno = ETIMEDOUT;
  return -1;
}

void letGo(const DeadlineStream& s) {
  if (const StreamWitness& w = s.witness; w.observer != nullptr)
    w.observer->ended(*w.host, w.connection);
}

void destroyStream(mongoc_stream_t* stream) {
  DeadlineStream* s = self(stream);
  letGo(*s);
  mongoc_stream_destroy(s->base);
  delete s;
}

void failStream(mongoc_stream_t* stream) {
  DeadlineStream* s = self(stream);
  letGo(*s);
  mongoc_stream_failed(s->base);
  delete s;
}

int closeStream(mongoc_stream_t* stream) { return mongoc_stream_close(self(stream)->base); }

int flushStream(mongoc_stream_t* stream) { return mongoc_stream_flush(self(stream)->base); }

// What a connection's first bytes show of the protocol that answered, or
// nothing: a MongoDB reply begins with its length. A TLS record (an alert, a
// handshake) begins with its type and version 3.1 to 3.4; the others with
// their greeting or answer, whose four bytes would give a MongoDB message of
// over 500 MB, where the largest is 48 MB. Only the first bytes tell: later
// reads begin anywhere in a message (its request id, its body).
std::string_view spokenBy(const mongoc_iovec_t& first, ssize_t received) {
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max<ssize_t>(received, 0)), first.iov_len);
  // A void* on POSIX, a char* on Windows.
  const std::string_view bytes{static_cast<const char*>(static_cast<const void*>(first.iov_base)),
                               n};
  if (bytes.size() >= 3 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03 &&
      bytes[2] >= 0x01 && bytes[2] <= 0x04) {
    return kSpokeTls;
  }
  struct Greeting {
    std::string_view begins;
    std::string_view protocol;
  };
  static constexpr Greeting kGreetings[] = {
      {"HTTP", "HTTP"},        {"SSH-", "SSH"},   {"220 ", "SMTP or FTP"},
      {"220-", "SMTP or FTP"}, {"+OK ", "POP3"},  {"* OK", "IMAP"},
      {"-ERR", "Redis"},       {"-DEN", "Redis"}, {"RFB ", "VNC (RFB)"},
  };
  for (const Greeting& g : kGreetings) {
    if (bytes.starts_with(g.begins)) return g.protocol;
  }
  return {};
}

// Which mechanism a message that went out begins to authenticate with, if
// any. Authentication goes over the connections of the commands, in
// messages of a few hundred bytes.
void noteMechanism(const StreamWitness& w, const mongoc_iovec_t* iov, size_t iovcnt,
                   std::size_t total) {
  constexpr std::size_t kLargestAuthentication = std::size_t{16} << 10;
  if (!w.commands || total > kLargestAuthentication) return;
  std::string message;
  message.reserve(total);
  for (size_t i = 0; i < iovcnt; ++i) {
    message.append(static_cast<const char*>(static_cast<const void*>(iov[i].iov_base)),
                   iov[i].iov_len);
  }
  if (std::string mechanism = seam::mechanismBegun(message); !mechanism.empty()) {
    w.observer->authenticating(*w.host, std::move(mechanism));
  }
}

ssize_t writevStream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt,
                     int32_t timeoutMs) {
  DeadlineStream* s = self(stream);
  const Wait wait = clampTimeout(*s->deadline, timeoutMs);
  if (wait == Wait::kExpired) return expire(s);
  const ssize_t written = mongoc_stream_writev(s->base, iov, iovcnt, timeoutMs);
  passIfCutShort(wait, written < 0, *s->deadline);
  if (s->witness.observer != nullptr && written > 0) {
    std::size_t total = 0;
    for (size_t i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
    if (static_cast<std::size_t>(written) == total) {
      s->witness.observer->sent(*s->witness.host, s->witness.connection);
      noteMechanism(s->witness, iov, iovcnt, total);
    }
  }
  return written;
}

ssize_t readvStream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t minBytes,
                    int32_t timeoutMs) {
  DeadlineStream* s = self(stream);
  const Wait wait = clampTimeout(*s->deadline, timeoutMs);
  if (wait == Wait::kExpired || (s->sendOnly != nullptr && *s->sendOnly)) return expire(s);
  const ssize_t received = mongoc_stream_readv(s->base, iov, iovcnt, minBytes, timeoutMs);
  passIfCutShort(wait, received < 0, *s->deadline);
  if (const StreamWitness& w = s->witness; w.observer != nullptr) {
    if (received > 0) {
      w.observer->received(
          *w.host, w.connection,
          w.plain && !s->heard && iovcnt > 0 ? spokenBy(iov[0], received) : std::string_view{});
      s->heard = true;
    } else if (!mongoc_stream_timed_out(s->base)) {
      w.observer->closed(*w.host, w.connection);
    }
  }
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
  passIfCutShort(wait, ready == 0, deadline);
  for (size_t i = 0; i < count; ++i) streams[i].revents = inner[i].revents;
  return ready;
}

}  // namespace

mongoc_stream_t* newDeadlineStream(mongoc_stream_t* base, const Deadline& deadline,
                                   const std::atomic<bool>* sendOnly, StreamWitness witness) {
  auto* s = new DeadlineStream{};
  seam::fillStreamTable(s->vtable, {destroyStream, failStream, closeStream, flushStream,
                                    writevStream, readvStream, setsockoptStream, checkClosedStream,
                                    pollStreams, timedOutStream, shouldRetryStream});
  s->base = base;
  s->deadline = &deadline;
  s->sendOnly = sendOnly;
  s->timedOut = false;
  s->heard = false;
  s->witness = witness;
  return &s->vtable;
}
