#pragma once
// Every assumption the tool makes about the MongoDB C driver beyond its
// documented API, in one place. Each says what breaks if it stops holding;
// tests/unit/test_driver_seam.cpp pins them, and the build refuses any
// driver but the vendored 2.5.x, for which they were checked.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diagnosis.h"
#include "platform.h"

static_assert(MONGOC_MAJOR_VERSION == 2 && MONGOC_MINOR_VERSION == 5,
              "src/driver/driver_seam.h holds for the MongoDB C driver 2.5.x: check each of its "
              "assumptions against the new version first");

namespace seam {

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
Connected connect(const mongoc_uri_t* uri, const mongoc_host_list_t* host,
                  mongoc_client_t* client, bson_error_t* error);

/// 3. How a failed connect ended, from the driver's words (its TLS stream's
/// texts), the socket's error and whether the peer sent anything. A TLS
/// handshake to which the peer sent nothing got no answer, whichever of
/// "timed out" and "failed" the driver's timers made of it. If its texts
/// changed, a TLS failure would read as "could not be reached (<the
/// driver's words>)".
diagnosis::Connect failedConnect(const bson_error_t& error, const Connected& connected,
                                 long long elapsedMs, std::int32_t timeoutMs, std::string& detail);

/// 4. A stream of the tool's own: the function table of 2.5.0's
/// mongoc_stream_t, all of it filled, the stream presenting itself as the
/// innermost (no base stream), since the driver polls the innermost stream
/// of each and would bypass ours. A field that the driver added and called
/// would be null: the static_assert in the .cpp file fails first.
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
void fillStreamTable(mongoc_stream_t& table, int type, const StreamFunctions& functions);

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

}  // namespace seam
