#pragma once
// Why a run failed, in the operator's words: what went wrong, where (host and
// port, user and mechanism, set names, collection and index) and what to do.
// A pure function of what the run had already seen: the tool's own
// connections (Observer), the driver's monitoring, and the driver's error.
// It asks the server nothing.

#include <string>
#include <string_view>
#include <vector>

#include "core/cause.h"
#include "driver/observer.h"

namespace diagnosis {

/// What the driver's error is about, from its domain and code.
enum class ErrorKind {
  kSelection,       // No server could be selected.
  kAuthentication,  // The server refused the credentials.
  kCommandStream,   // A command's connection failed (no reply, closed).
  kLoadBalancer,    // The string asks for a load balancer, and the server is none.
  kOther,           // Anything else: its words say enough.
};

/// Where the run stood, what the connection string asks, and how it ended.
struct Failure {
  ErrorKind errorKind = ErrorKind::kOther;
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
