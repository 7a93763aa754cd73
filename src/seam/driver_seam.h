#pragma once
// Every assumption the tool makes about the MongoDB C driver beyond its
// documented API, in one place: its private entry points and layouts, its
// texts, its timing and its faults, in the driver's terms and the tool's
// own, never the operator's words. Each says what breaks if it stops
// holding; tests/unit/test_driver_seam.cpp and the end-to-end tests pin
// them, and the build refuses any driver but the vendored 2.5.x, for which
// they were checked.

#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform.h"

static_assert(MONGOC_MAJOR_VERSION == 2 && MONGOC_MINOR_VERSION == 5,
              "src/seam/driver_seam.h holds for the MongoDB C driver 2.5.x: check each of its "
              "assumptions against the new version first");

namespace seam {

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
  kCertificateName,       // The server's certificate does not name the host connected to.
  kCertificateOther,      // The server's certificate did not verify for another reason.
  kTlsNotTls,             // The peer answered the handshake, not with TLS.
  kTlsClientCertificate,  // The server refused the tool's client certificate, or wants one.
  kTlsVersion,            // No TLS version or cipher in common with the server.
  kTlsRefused,            // The server's "handshake failure": no version or cipher in common,
                          // or it wants a client certificate; the alert does not say which.
  kTlsClosed,             // The peer closed the connection during the handshake.
  kTlsFailed,             // Another TLS handshake failure.
  kTlsSetup,              // TLS could not be set up with the string's files: nothing was sent.
};

/// 1. A pool's stream initiator makes the connections of its monitors and of
/// every client it hands out, set before the first client is taken (the
/// private _mongoc_client_pool_set_stream_initiator, there for the driver's
/// own tests; the public setter refuses pooled clients). If it stopped
/// holding, nothing below the console side would bound a connect or a read
/// by the deadline, and a failure would name no host that the run saw.
void setPoolInitiator(mongoc_client_pool_t* pool, mongoc_stream_initiator_t initiator,
                      void* context);

/// What the driver's own connect gave.
struct Connected {
  mongoc_stream_t* stream;  // Null when it failed.
  int socketError;          // The error of the last socket it gave up on; 0: none.
  // Whether the peer of a socket it gave up on had sent anything. 2.5.0's
  // socket begins with its descriptor (mongoc-socket-private.h).
  platform::PeerSent peerSent;
};

/// 2. The driver's own connect, as its default initiator makes it for
/// `client` (the private mongoc_client_default_stream_initiator): TCP, then
/// TLS with the client's settings, both within `uri`'s connectTimeoutMS.
/// The socket error that it drops comes from each socket it gives up on,
/// which passes through the tool on its way out (the link wraps
/// mongoc_socket_destroy). If that stopped holding, a refused connect would
/// read as "could not be reached", without why.
Connected connect(const mongoc_uri_t* uri, const mongoc_host_list_t* host, mongoc_client_t* client,
                  bson_error_t* error);

/// 3. How a failed connect ended, from the driver's words (its TLS stream's
/// texts), the socket's error and whether the peer sent anything. A TLS
/// handshake to which the peer sent nothing got no answer, whichever of
/// "timed out" and "failed" the driver's timers made of it. If its texts
/// changed, a TLS failure would read as "could not be reached (<the
/// driver's words>)".
Connect failedConnect(const bson_error_t& error, const Connected& connected, long long elapsedMs,
                      std::int32_t timeoutMs, std::string& detail);

/// 4. A stream of the tool's own: the function table of 2.5.0's
/// mongoc_stream_t, all of it filled, the stream presenting itself as the
/// innermost (no base stream), since the driver polls the innermost stream
/// of each and would bypass ours, and with a type outside the range of the
/// driver's own (1 to 7, mongoc-stream-private.h): a type of its own would
/// have it read fields that ours lacks. A field that the driver added and
/// called would be null: the static_assert in the .cpp file fails first.
struct StreamFunctions {
  void (*destroy)(mongoc_stream_t*);
  void (*failed)(mongoc_stream_t*);
  int (*close)(mongoc_stream_t*);
  int (*flush)(mongoc_stream_t*);
  ssize_t (*writev)(mongoc_stream_t*, mongoc_iovec_t*, size_t, std::int32_t);
  ssize_t (*readv)(mongoc_stream_t*, mongoc_iovec_t*, size_t, size_t, std::int32_t);
  int (*setsockopt)(mongoc_stream_t*, int, int, void*, mongoc_socklen_t);
  bool (*checkClosed)(mongoc_stream_t*);
  ssize_t (*poll)(mongoc_stream_poll_t*, size_t, std::int32_t);
  bool (*timedOut)(mongoc_stream_t*);
  bool (*shouldRetry)(mongoc_stream_t*);
};
void fillStreamTable(mongoc_stream_t& table, const StreamFunctions& functions);

/// 5. What the connections opened early expect of the pool: its client asks
/// the initiator for a command connection on the thread that runs the
/// command, the first time it needs that server, and keeps it for the
/// run's later commands; the monitors ask on threads of their own. If a
/// monitor asked on the run's thread, it would take the connection meant
/// for the commands; if the client asked again, the connection would be
/// opened for nothing (a round trip lost, no more). tests/e2e's
/// test_replica_set pins it: the commands go over the connection opened
/// before the first hello was answered.
inline bool forCommands(std::thread::id commandsThread) {
  return std::this_thread::get_id() == commandsThread;
}

/// 6. The driver names a host as "host:port" ("[v6]:port" for IPv6) both
/// in the host lists it gives the initiator and in its monitoring events, so
/// the one name finds the same record. Host names compare without regard to
/// case, as DNS does. If the names differed, a failure would say nothing of
/// the host that the run saw.
bool sameHost(std::string_view a, std::string_view b);

/// 7. The options that the driver honors, by their names in lower case: those
/// its public predicates (mongoc_uri_option_is_*) type, and the few that its
/// parser reads by name (w, the credentials, readConcernLevel, compressors,
/// readPreferenceTags, gssapiServiceName). Any other name it drops with a
/// warning that the tool keeps off the console. If the driver honored a
/// name not listed here, a string with it would be refused as a misspelling.
bool honorsOption(std::string_view lowercaseName);

/// One option as the driver reads it from the string: the name before the
/// first '=', as written (the driver does not decode it), and the value after
/// it, percent-decoded.
struct OptionEntry {
  std::string name;
  std::string value;
};

/// 8. The string's options as the driver splits them (2.5.0's
/// _decompose_uri_string): they follow the first '?' after the hosts, whose
/// list ends at the first '/' or '?' after the string's first '@', and are
/// separated by '&' alone. Only for a string that the driver parsed. If the
/// driver split elsewhere, the check of the options would read other names
/// than the driver did.
std::vector<OptionEntry> optionEntries(std::string_view text);

/// What the tool's own words of a failure already say.
struct Unsaid {
  bool selectionTimeout = false;  // The selection's timeout was the deadline's.
  bool commandSent = false;       // What became of the command, once it went out whole.
};

/// 9. The driver's words of a failure, and the warnings it logged on the
/// way, each part said once. It joins its parts with ": "; it repeats a
/// server's words in its own ("Authentication failed.: Authentication failed:
/// ..."); a selection that ran out names the option ("`serverSelectionTimeoutMS`
/// expired"), which is the deadline when the tool set it; a command's
/// connection that failed begins with "Failed to send "<command>" command
/// with database "<name>"" though the command went out. Those two are left
/// to the tool's words as `unsaid` asks. If the texts changed, the ❌ line
/// would say them as well, no more.
std::string wordsOf(const bson_error_t& error, const std::vector<std::string>& warnings,
                    Unsaid unsaid);

/// `message` followed by each of `warnings` (": first; second").
std::string driverWords(std::string message, const std::vector<std::string>& warnings);

/// `message` without `phrase` and the ": " that joins it to the rest.
std::string withoutPhrase(std::string message, std::string_view phrase);

/// Whether a server selection gave up because its timeout ran out (2.5.0:
/// mongoc-topology.c), not because it was told to try once.
bool selectionTimedOut(const bson_error_t& error);

/// The words once: a part, or a part's closing "(...)", that repeats an
/// earlier part is dropped with its separator (": " or "; ").
std::string sayOnce(std::string_view words);

/// 10. The authentication mechanism that a request of the driver begins, or
/// empty: "saslStart" or "authenticate", alone or as a hello's
/// "speculativeAuthenticate", in an OP_MSG or OP_QUERY message that the
/// driver's own parser reads (mcd-rpc, private). The driver sends each
/// message in one write, never compressed when it authenticates. The last
/// one begun on a connection is the one the driver chose: without a
/// mechanism in the string it speculates with SCRAM-SHA-256, then begins
/// again with what the server offers. If that stopped holding, an
/// authentication failure would say that DB_URI names no mechanism, without
/// which the driver took.
std::string mechanismBegun(std::string_view message);

/// 11. The driver counts a selection's timeout from the selection's start,
/// which comes after connecting (the monitors' start, the first command:
/// under load, over 100 ms later): a timeout of the time left at connect
/// would end that much past the deadline, past the console side's grace for
/// the report, and the cause would be lost. So the tool's selection ends
/// this much before the deadline, and waits for the deadline itself once it
/// has run out. If the driver counted from elsewhere, the lead would be
/// wrong by that much.
inline constexpr std::chrono::milliseconds kSelectionLead{200};

/// 12. Whether `uri` asks for X.509 without TLS, which crashes the driver: a
/// pool takes its TLS options only from mongoc_client_pool_set_ssl_opts(),
/// yet the driver starts TLS for X.509 whatever the string says, and without
/// tls=true it has none (2.5.0 aborts, "opt cannot be NULL"; 1.23 SIGSEGV).
/// If that stopped holding, such a string would still be refused, rightly:
/// X.509 authenticates with the TLS client certificate.
bool x509WithoutTls(const mongoc_uri_t* uri);

}  // namespace seam
