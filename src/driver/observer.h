#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "seam/driver_seam.h"

/// What a host's last hello answered as.
enum class HostRole {
  kNone,  // No hello has answered.
  kPrimary,
  kSecondary,
  kArbiter,
  kOtherMember,  // A member of a set that is neither primary nor secondary.
  kRouter,       // mongos.
  kStandalone,
};

/// How a host's last hello failed, by the driver's error domain.
enum class HelloFailure {
  kNone,
  kConnection,  // The connection failed, or went silent, as the reply was read.
  kUnreadable,  // A reply that the driver cannot read as a MongoDB message.
  kRefused,     // The server's error, or another the driver gives.
};

/// What the run saw of one host.
struct HostSeen {
  std::string host;  // "host:port", as the driver names it.
  seam::Connect connect = seam::Connect::kNotTried;
  std::string detail;         // The reason of a failed connect, in the driver's words.
  long long waitedMs = 0;     // How long the connect, or an unanswered request, has waited.
  bool answered = false;      // Some bytes came back on a connection to it.
  bool tlsRecord = false;     // A connection without TLS got a TLS record back.
  std::string otherProtocol;  // Another protocol answered ("HTTP"), by its first bytes.
  bool closed = false;        // It closed a connection with a request unanswered.
  bool unanswered = false;    // A request went out whole and nothing has come back.
  HostRole role = HostRole::kNone;
  std::string setName;      // The replica set its hello names.
  std::string namesItself;  // The other "host:port" that its hello gives as its own ("me").
  std::string helloError;   // Its last hello failed with these driver's words,
  HelloFailure helloFailure = HelloFailure::kNone;  // and in this way.
  bool commands = false;                            // The tool's commands went to it.
  std::string mechanism;  // The authentication mechanism that the driver last began there.
};

/// What the first bytes of a TLS record show (see HostSeen::tlsRecord).
inline constexpr std::string_view kSpokeTls = "TLS";

/// What the run sees of each host, as it happens, for the diagnosis of a
/// failure: how the tool's own connections to it went (the stream initiator
/// and its streams report here) and what its hellos said (the driver's
/// monitoring events). It asks the server nothing. Shared by the driver's
/// threads, so every call is guarded.
class Observer {
 public:
  using Clock = std::chrono::steady_clock;
  /// One host's record: its address stays valid as long as the observer.
  struct Host;

  Observer();
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  /// The record of `hostAndPort` ("host:port", as the driver names hosts).
  Host& host(std::string_view hostAndPort);

  /// A connect to the host starts, now, which it returns.
  Clock::time_point connecting(Host& host);
  /// The connect that started at `started` ended: kConnected, or how it
  /// failed, with the driver's words.
  void connectEnded(Host& host, Clock::time_point started, seam::Connect how,
                    std::string detail = {});

  /// A new connection to the host; `commands` when it carries the tool's
  /// commands rather than monitoring. The number it returns names it below.
  std::size_t opened(Host& host, bool commands);
  /// A request went out whole on it.
  void sent(Host& host, std::size_t connection);
  /// The driver began to authenticate to the host with `mechanism`.
  void authenticating(Host& host, std::string mechanism);
  /// Bytes came back on it; `spoke`, what their first bytes show of the
  /// protocol that answered a connection without TLS (kSpokeTls for a TLS
  /// record), or empty.
  void received(Host& host, std::size_t connection, std::string_view spoke);
  /// The server closed it.
  void closed(Host& host, std::size_t connection);
  /// The driver let go of it: a request still unanswered waited until now,
  /// and no longer.
  void ended(Host& host, std::size_t connection);

  /// Installs the driver's monitoring events of `pool`, whose hellos then
  /// tell each host's role and set. Before the pool's first client is taken;
  /// this must outlive the pool.
  void watch(mongoc_client_pool_t* pool);

  /// What was seen so far, host by host in the order first seen.
  std::vector<HostSeen> seen() const;

 private:
  static void helloSucceeded(const mongoc_apm_server_heartbeat_succeeded_t* event);
  static void helloFailed(const mongoc_apm_server_heartbeat_failed_t* event);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Host>> hosts_;
};
