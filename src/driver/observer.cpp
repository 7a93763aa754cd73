#include "driver/observer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/handles.h"
#include "seam/bson_fields.h"
#include "seam/driver_seam.h"

struct Observer::Host {
  explicit Host(std::string_view name) { seen.host = name; }

  struct Connection {
    bool commands = false;
    std::optional<Clock::time_point> waitingSince;  // A request is out, nothing back yet.
    std::optional<long long> gaveUpAfterMs;         // How long one waited before it ended.
    bool closedWaiting = false;
  };

  HostSeen seen;  // Its connect: how the last one that ended did.
  int connecting = 0;
  Clock::time_point connectingSince;
  std::vector<Connection> connections;
};

namespace {

using bson_fields::flag;
using bson_fields::text;

// What a hello answered as.
HostRole role(const bson_t* reply) {
  if (text(reply, "msg") == "isdbgrid") return HostRole::kRouter;
  const bool writable = flag(reply, "isWritablePrimary") || flag(reply, "ismaster");
  if (!text(reply, "setName").empty()) {
    if (writable) return HostRole::kPrimary;
    if (flag(reply, "secondary")) return HostRole::kSecondary;
    if (flag(reply, "arbiterOnly")) return HostRole::kArbiter;
    return HostRole::kOtherMember;
  }
  if (flag(reply, "isreplicaset")) return HostRole::kOtherMember;
  return writable ? HostRole::kStandalone : HostRole::kOtherMember;
}

long long elapsedMs(Observer::Clock::time_point from, Observer::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A connect under way for this long says more than how an earlier one ended:
// an earlier refusal, say, and now a server that takes the connection.
constexpr long long kPendingSaysMoreMs = 1000;

// An earlier connect that ended in the server's TLS handshake said more than
// one still under way: the server answered, and a slow handshake now is more
// likely this computer's load than a server that stopped answering.
bool saysMoreThanPending(seam::Connect how) {
  using seam::Connect;
  switch (how) {
    case Connect::kCertificate:
    case Connect::kCertificateExpired:
    case Connect::kCertificateName:
    case Connect::kCertificateOther:
    case Connect::kTlsNotTls:
    case Connect::kTlsClientCertificate:
    case Connect::kTlsVersion:
    case Connect::kTlsRefused:
    case Connect::kTlsClosed:
    case Connect::kTlsFailed:
    case Connect::kTlsSetup:
      return true;
    case Connect::kNotTried:
    case Connect::kPending:
    case Connect::kConnected:
    case Connect::kUnresolved:
    case Connect::kRefused:
    case Connect::kTimedOut:
    case Connect::kUnreachable:
    case Connect::kFailed:
    case Connect::kTlsTimedOut:
      break;
  }
  return false;
}

}  // namespace

Observer::Observer() = default;
Observer::~Observer() = default;

Observer::Host& Observer::host(std::string_view hostAndPort) {
  const std::lock_guard lock{mutex_};
  for (const auto& host : hosts_) {
    if (seam::sameHost(host->seen.host, hostAndPort)) {
      return *host;
    }
  }
  return *hosts_.emplace_back(std::make_unique<Host>(hostAndPort));
}

Observer::Clock::time_point Observer::connecting(Host& host) {
  const std::lock_guard lock{mutex_};
  const auto now = Clock::now();
  if (host.connecting++ == 0) host.connectingSince = now;
  return now;
}

void Observer::connectEnded(Host& host, Clock::time_point started, seam::Connect how,
                            std::string detail) {
  const std::lock_guard lock{mutex_};
  if (host.connecting > 0 && --host.connecting == 0) host.connectingSince = {};
  host.seen.connect = how;
  host.seen.detail = std::move(detail);
  host.seen.waitedMs = elapsedMs(started, Clock::now());
}

std::size_t Observer::opened(Host& host, bool commands) {
  const std::lock_guard lock{mutex_};
  host.connections.push_back({commands, std::nullopt, std::nullopt, false});
  if (commands) host.seen.commands = true;
  return host.connections.size() - 1;
}

void Observer::sent(Host& host, std::size_t connection) {
  const std::lock_guard lock{mutex_};
  auto& c = host.connections[connection];
  if (!c.waitingSince) c.waitingSince = Clock::now();
}

void Observer::authenticating(Host& host, std::string mechanism) {
  const std::lock_guard lock{mutex_};
  host.seen.mechanism = std::move(mechanism);
}

void Observer::received(Host& host, std::size_t connection, std::string_view spoke) {
  const std::lock_guard lock{mutex_};
  host.connections[connection].waitingSince.reset();
  host.seen.answered = true;
  if (spoke == kSpokeTls) {
    host.seen.tlsRecord = true;
  } else if (!spoke.empty()) {
    host.seen.otherProtocol = spoke;
  }
}

void Observer::closed(Host& host, std::size_t connection) {
  const std::lock_guard lock{mutex_};
  auto& c = host.connections[connection];
  if (c.waitingSince) c.closedWaiting = true;
  c.waitingSince.reset();
}

void Observer::ended(Host& host, std::size_t connection) {
  const std::lock_guard lock{mutex_};
  auto& c = host.connections[connection];
  if (c.waitingSince) c.gaveUpAfterMs = elapsedMs(*c.waitingSince, Clock::now());
  c.waitingSince.reset();
}

void Observer::watch(mongoc_client_pool_t* pool) {
  const mongo::ApmCallbacksPtr callbacks{mongoc_apm_callbacks_new()};
  mongoc_apm_set_server_heartbeat_succeeded_cb(callbacks.get(), &Observer::helloSucceeded);
  mongoc_apm_set_server_heartbeat_failed_cb(callbacks.get(), &Observer::helloFailed);
  // The pool keeps a copy of the callbacks.
  mongoc_client_pool_set_apm_callbacks(pool, callbacks.get(), this);
}

void Observer::helloSucceeded(const mongoc_apm_server_heartbeat_succeeded_t* event) {
  auto& self = *static_cast<Observer*>(mongoc_apm_server_heartbeat_succeeded_get_context(event));
  const bson_t* reply = mongoc_apm_server_heartbeat_succeeded_get_reply(event);
  Host& host = self.host(mongoc_apm_server_heartbeat_succeeded_get_host(event)->host_and_port);
  const std::lock_guard lock{self.mutex_};
  host.seen.role = role(reply);
  host.seen.setName = text(reply, "setName");
  const std::string me = text(reply, "me");
  host.seen.namesItself = me.empty() || seam::sameHost(me, host.seen.host) ? std::string{} : me;
  host.seen.helloError.clear();
  host.seen.helloFailure = HelloFailure::kNone;
}

void Observer::helloFailed(const mongoc_apm_server_heartbeat_failed_t* event) {
  auto& self = *static_cast<Observer*>(mongoc_apm_server_heartbeat_failed_get_context(event));
  bson_error_t error{};
  mongoc_apm_server_heartbeat_failed_get_error(event, &error);
  Host& host = self.host(mongoc_apm_server_heartbeat_failed_get_host(event)->host_and_port);
  const std::lock_guard lock{self.mutex_};
  host.seen.role = HostRole::kNone;
  host.seen.setName.clear();
  host.seen.namesItself.clear();
  host.seen.helloError = error.message;
  host.seen.helloFailure = error.domain == MONGOC_ERROR_STREAM     ? HelloFailure::kConnection
                           : error.domain == MONGOC_ERROR_PROTOCOL ? HelloFailure::kUnreadable
                                                                   : HelloFailure::kRefused;
}

std::vector<HostSeen> Observer::seen() const {
  const std::lock_guard lock{mutex_};
  const auto now = Clock::now();
  std::vector<HostSeen> all;
  for (const auto& host : hosts_) {
    HostSeen seen = host->seen;
    if (host->connecting > 0) {
      const long long pending = elapsedMs(host->connectingSince, now);
      if (seen.connect == seam::Connect::kNotTried ||
          (pending >= kPendingSaysMoreMs && !saysMoreThanPending(seen.connect))) {
        seen.connect = seam::Connect::kPending;
        seen.waitedMs = pending;
      }
    }
    for (const auto& c : host->connections) {
      seen.closed = seen.closed || c.closedWaiting;
      if (!c.waitingSince && !c.gaveUpAfterMs) continue;
      seen.unanswered = true;
      seen.waitedMs = std::max(seen.waitedMs,
                               c.waitingSince ? elapsedMs(*c.waitingSince, now) : *c.gaveUpAfterMs);
    }
    all.push_back(std::move(seen));
  }
  return all;
}
