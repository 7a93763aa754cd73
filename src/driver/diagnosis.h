#pragma once
// Why a run failed, in the operator's words: what went wrong, where (host and
// port, user and mechanism, set names, collection and index) and what to do.
// A pure function of what the run had already seen: the tool's own
// connections (Observer), the driver's monitoring, and the driver's error.
// It asks the server nothing.

#include <string>
#include <string_view>
#include <vector>

#include "cause.h"

namespace diagnosis {

/// How the last attempt to connect to a host ended, as the tool's own stream
/// initiator saw it.
enum class Connect {
  kNotTried,
  kPending,  // Still waiting: for the TCP connect or, with TLS, the handshake.
  kConnected,
  kUnresolved,  // The name does not resolve.
  kRefused,
  kTimedOut,              // No answer to the TCP connect in time.
  kUnreachable,           // No route to the host or its network.
  kFailed,                // Another socket error.
  kTlsTimedOut,           // Connected, and the TLS handshake got no answer.
  kCertificate,           // The server's certificate did not verify: no trusted CA signed it.
  kCertificateExpired,    // The server's certificate has expired or is not yet valid.
  kCertificateName,       // The server's certificate does not name the host of DB_URI.
  kCertificateOther,      // The server's certificate did not verify for another reason.
  kTlsNotTls,             // The peer answered the handshake, not with TLS.
  kTlsClientCertificate,  // The server refused the tool's client certificate, or wants one.
  kTlsVersion,            // No TLS version or cipher in common with the server.
  kTlsRefused,            // The server's "handshake failure": no version or cipher in common,
                          // or it wants a client certificate; the alert does not say which.
  kTlsClosed,             // The peer closed the connection during the handshake.
  kTlsFailed,             // Another TLS handshake failure.
  kTlsSetup,              // TLS could not be set up with the files of DB_URI: nothing was sent.
};

/// What a host's last hello answered as.
enum class Role {
  kNone,  // No hello has answered.
  kPrimary,
  kSecondary,
  kArbiter,
  kOtherMember,  // A member of a set that is neither primary nor secondary.
  kRouter,       // mongos.
  kStandalone,
};

/// What the run saw of one host.
struct HostSeen {
  std::string host;  // "host:port", as the driver names it.
  Connect connect = Connect::kNotTried;
  std::string detail;         // The reason of a failed connect, in the driver's words.
  long long waitedMs = 0;     // How long the connect, or an unanswered request, has waited.
  bool answered = false;      // Some bytes came back on a connection to it.
  bool tlsRecord = false;     // A connection without TLS got a TLS record back.
  std::string otherProtocol;  // Another protocol answered ("HTTP"), by its first bytes.
  bool closed = false;        // It closed a connection with a request unanswered.
  bool unanswered = false;    // A request went out whole and nothing has come back.
  Role role = Role::kNone;
  std::string setName;      // The replica set its hello names.
  std::string namesItself;  // The other "host:port" that its hello gives as its own ("me").
  std::string helloError;   // Its last hello failed with these driver's words.
  bool commands = false;    // The tool's commands went to it.
  std::string mechanism;    // The authentication mechanism that the driver last began there.
};

/// What the first bytes of a TLS record show (see HostSeen::tlsRecord).
inline constexpr std::string_view kSpokeTls = "TLS";

/// What the driver's error is about, from its domain and code.
enum class Driver {
  kSelection,       // No server could be selected.
  kAuthentication,  // The server refused the credentials.
  kCommandStream,   // A command's connection failed (no reply, closed).
  kLoadBalancer,    // The string asks for a load balancer, and the server is none.
  kOther,           // Anything else: its words say enough.
};

/// Where the run stood, what the connection string asks, and how it ended.
struct Failure {
  Driver driver = Driver::kOther;
  bool deadline = false;        // The deadline ended the wait.
  std::string_view collection;  // The step's, when a step failed.
  std::string_view index;
  std::string database;
  std::string user;       // Empty: the string names none.
  std::string mechanism;  // Empty: the driver's default.
  std::string authSource;
  std::string replicaSet;  // Empty: the string asks for none.
  bool tls = false;
  bool directConnection = false;   // The string keeps the tool on the host it names.
  std::vector<std::string> seeds;  // The hosts that the string names, "host:port".
};

/// A failure as the ❌ line gives it, each part said once.
struct Explained {
  cause::Name name;
  std::string cause;      // What went wrong, and where; empty: the words say it.
  std::string remedy;     // What the operator can do; may be empty.
  std::string words;      // The driver's or the server's own, for whoever supports the operator.
  bool deadline = false;  // The deadline ended the wait.
};

/// "[name] cause. remedy. (deadline exceeded: words)", or "[name] deadline
/// exceeded: words" without a cause.
std::string rendered(const Explained& explained);

/// The cause and its place, then what the operator can do, from what was
/// seen; no cause, and kDeadline or kDriverFailed, when that adds nothing to
/// the driver's words.
Explained explain(const std::vector<HostSeen>& hosts, const Failure& failure);

/// A server's refusal of the step, from its reply: who refused what (the
/// host, the namespace and the index), what its error code means and what
/// the operator can do, for the codes of the server's own list that a run
/// can meet; `code` 0 when the reply gave none. `writeConcern`: the index was
/// made, and the write concern failed.
Explained refusal(const std::vector<HostSeen>& hosts, const Failure& failure, long long code,
                  bool writeConcern);

/// What the connect error of an empty DB_URI reads as.
inline constexpr std::string_view kNoConnectionString =
    "DB_URI is not set or is empty: set it to the deployment's connection string "
    "(mongodb://host:port/TALVO?options, as the guide shows)";

}  // namespace diagnosis
