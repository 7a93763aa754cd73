#include "driver/diagnosis.h"

#include <algorithm>

#include "core/deadline.h"
#include "core/escapes.h"

namespace diagnosis {

using seam::Connect;

namespace {

constexpr std::size_t kMostHostsNamed = 7;

std::string quoted(std::string_view text) {
  std::string out{"\""};
  out += text;
  out += '"';
  return out;
}

// "9.8 s".
std::string seconds(long long ms) {
  const long long tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

void addOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

bool isMember(const HostSeen& h) {
  switch (h.role) {
    case HostRole::kPrimary:
    case HostRole::kSecondary:
    case HostRole::kArbiter:
    case HostRole::kOtherMember:
      return true;
    case HostRole::kNone:
    case HostRole::kRouter:
    case HostRole::kStandalone:
      break;
  }
  return false;
}

// A member whose hello gives another name as its own: the driver drops it
// and connects by that name, unless the string keeps it on the host.
bool renamed(const HostSeen& h, const Failure& f) {
  return isMember(h) && !h.namesItself.empty() && !f.directConnection;
}

// A host that takes writes outside a replica set.
bool alone(const HostSeen& h) {
  return h.role == HostRole::kStandalone || h.role == HostRole::kRouter;
}

// What a host answered as, from its hello.
std::string roleClause(const HostSeen& h) {
  const std::string set =
      h.setName.empty() ? std::string{} : std::string{" of "} + quoted(h.setName);
  switch (h.role) {
    case HostRole::kPrimary:
      return h.host + " answered as the primary" + set;
    case HostRole::kSecondary:
      return h.host + " answered as a secondary" + set;
    case HostRole::kArbiter:
      return h.host + " answered as an arbiter" + set + ", which holds no data";
    case HostRole::kOtherMember:
      return h.host + " answered as a member" + set + " that is neither primary nor secondary";
    case HostRole::kRouter:
      return h.host + " answered as a router (mongos)";
    case HostRole::kStandalone:
      return h.host + " answered as a standalone server";
    case HostRole::kNone:
      break;
  }
  return {};
}

bool sameName(std::string_view a, std::string_view b) { return asciiLowered(a) == asciiLowered(b); }

// Whether the string names the host, rather than a member's hello.
bool seeded(const HostSeen& h, const Failure& f) {
  return f.seeds.empty() || std::any_of(f.seeds.begin(), f.seeds.end(),
                                        [&h](const std::string& s) { return sameName(s, h.host); });
}

// The host that a renamed member names as its own, if the run tried it.
const HostSeen* namedAs(const std::vector<HostSeen>& hosts, const HostSeen& member) {
  const auto it = std::find_if(hosts.begin(), hosts.end(), [&member](const HostSeen& h) {
    return sameName(h.host, member.namesItself);
  });
  return it == hosts.end() ? nullptr : &*it;
}

// A renamed member, with what became of the name it gives.
std::string renamedClause(const std::vector<HostSeen>& hosts, const HostSeen& member) {
  std::string text = roleClause(member) + ", naming itself " + member.namesItself;
  const HostSeen* other = namedAs(hosts, member);
  if (other == nullptr || other->answered) return text;
  switch (other->connect) {
    case Connect::kUnresolved:
      return text + ", which does not resolve from this computer";
    case Connect::kRefused:
      return text + ", which refuses the connection from this computer";
    case Connect::kTimedOut:
      return text + ", which does not answer the connection from this computer";
    case Connect::kPending:  // Its name may still be resolving: say no more than that.
      return text + ", which this computer has not reached yet";
    case Connect::kNotTried:
    case Connect::kConnected:
      return text;
    default:
      return text + ", which this computer could not reach";
  }
}

// One host's part of a failure, and the name of its cause.
struct Clause {
  cause::Name name;
  std::string text;  // Empty: nothing seen of the host tells.
};

// What happened to the tool's connection to a host, or its hello.
Clause connectionClause(const HostSeen& h, const Failure& f) {
  switch (h.connect) {
    case Connect::kUnresolved:
      return {cause::kUnresolved, h.host + " could not be reached (its name does not resolve)"};
    case Connect::kRefused:
      return {cause::kRefused, h.host + " could not be reached (connection refused)"};
    case Connect::kTimedOut:
      return {cause::kNoAnswer, h.host +
                                    " could not be reached (no answer to the connection within " +
                                    seconds(h.waitedMs) + ")"};
    case Connect::kUnreachable:
      return {cause::kNoRoute, h.host + " could not be reached (no route to it)"};
    case Connect::kFailed:
      return {cause::kSocketError, h.host + " could not be reached (" + h.detail + ")"};
    case Connect::kPending:
      if (f.tls) {
        return {cause::kTlsSilent,
                h.host + " did not answer the connection or its TLS handshake within " +
                    seconds(h.waitedMs)};
      }
      return {cause::kNoAnswer, h.host +
                                    " could not be reached (no answer to the connection within " +
                                    seconds(h.waitedMs) + ")"};
    case Connect::kTlsTimedOut:
      return {cause::kTlsSilent, h.host + " did not answer the TLS handshake"};
    case Connect::kCertificate:
      return {cause::kCertificateUntrusted,
              "the TLS certificate of " + h.host + " does not verify (" + h.detail + ")"};
    case Connect::kCertificateOther:
      return {cause::kCertificateOther,
              "the TLS certificate of " + h.host + " does not verify (" + h.detail + ")"};
    case Connect::kCertificateExpired:
      return {cause::kCertificateExpired, "the TLS certificate of " + h.host +
                                              " has expired or is not yet valid (" + h.detail +
                                              ")"};
    case Connect::kCertificateName:
      return {cause::kCertificateName,
              "the TLS certificate of " + h.host + " does not name that host"};
    // The driver's words, which follow, name the alert or what came back.
    case Connect::kTlsNotTls:
      return {cause::kTlsNotTls, h.host + " answered the TLS handshake, but not with TLS"};
    case Connect::kTlsClientCertificate:
      return {cause::kTlsClientCertificate,
              h.host + " refused the TLS handshake over the client certificate"};
    case Connect::kTlsVersion:
      return {cause::kTlsVersion, h.host + " and the tool have no TLS version or cipher in common"};
    case Connect::kTlsClosed:
      return {cause::kTlsClosed, h.host + " closed the connection during the TLS handshake"};
    case Connect::kTlsRefused:
      return {cause::kTlsRefused,
              h.host +
                  " refused the TLS handshake: it finds no TLS version or cipher in common with "
                  "the tool, or wants a client certificate, and its alert does not say which"};
    case Connect::kTlsFailed:
      return {cause::kTlsFailed, "the TLS handshake with " + h.host + " failed" +
                                     (h.detail.empty() ? std::string{} : " (" + h.detail + ")")};
    case Connect::kTlsSetup:
      return {cause::kFileNotLoaded, "TLS could not be set up to connect to " + h.host +
                                         " with the files that DB_URI names (nothing was sent)"};
    case Connect::kNotTried:
    case Connect::kConnected:
      break;
  }
  if (h.tlsRecord) {
    return {cause::kTlsNotAsked,
            h.host + " answered with TLS, which the connection string does not ask for"};
  }
  if (!h.otherProtocol.empty()) {
    return {cause::kOtherProtocol,
            h.host + " answered in " + h.otherProtocol + ", not as a MongoDB server"};
  }
  if (h.role != HostRole::kNone) return {cause::kNoPrimary, roleClause(h)};
  if (h.answered && h.helloFailure == HelloFailure::kConnection) {
    return {cause::kHelloBrokenOff,
            h.host + " began to answer the hello, then its reply broke off (" + h.helloError + ")"};
  }
  if (h.answered && h.helloFailure == HelloFailure::kUnreadable) {
    return {cause::kHelloUnreadable, h.host +
                                         " answered the hello with a reply that the MongoDB driver "
                                         "cannot read as a MongoDB message (" +
                                         h.helloError + ")"};
  }
  if (h.answered && !h.helloError.empty()) {
    return {cause::kHelloRefused, h.host + " refused the hello (" + h.helloError + ")"};
  }
  if (h.closed)
    return {cause::kClosedSilently, h.host + " closed the connection without answering"};
  if (h.unanswered) {
    return {cause::kSilent, "no reply came from " + h.host +
                                ", which accepted the connection and then said nothing for " +
                                seconds(h.waitedMs)};
  }
  return {};
}

// What the operator can do about a host's clause.
void addAdvice(std::vector<std::string>& advice, const HostSeen& h, const Failure& f) {
  switch (h.connect) {
    case Connect::kUnresolved:
      addOnce(advice, "Check the host names in DB_URI");
      return;
    case Connect::kRefused:
      addOnce(advice, "Check that the server runs and that DB_URI names its host and port");
      return;
    case Connect::kTimedOut:
    case Connect::kUnreachable:
    case Connect::kFailed:
      addOnce(advice, "Check the host and port in DB_URI and the network path to them");
      return;
    case Connect::kPending:
    case Connect::kTlsTimedOut:
      if (f.tls) {
        addOnce(advice, "If the server does not use TLS, set tls=false in DB_URI");
      } else {
        addOnce(advice, "Check the host and port in DB_URI and the network path to them");
      }
      return;
    case Connect::kCertificate:
      addOnce(advice, "Give the CA that signed the server's certificate with tlsCAFile in DB_URI");
      return;
    case Connect::kCertificateExpired:
      addOnce(advice,
              "Have the server's certificate renewed, and check that this computer's date and time "
              "are right");
      return;
    case Connect::kCertificateName:
      addOnce(
          advice,
          "Write the host in DB_URI as the server's certificate names it, or have a certificate "
          "made that names this host");
      return;
    case Connect::kCertificateOther:
      addOnce(advice, "Have whoever runs the server check its certificate");
      return;
    case Connect::kTlsNotTls:
      addOnce(
          advice,
          "If the server does not use TLS, set tls=false in DB_URI; otherwise check that DB_URI "
          "names the server's port");
      return;
    case Connect::kTlsClientCertificate:
      addOnce(advice,
              "Give the client certificate that the server accepts, with its private key, in "
              "tlsCertificateKeyFile in DB_URI");
      return;
    case Connect::kTlsVersion:
      addOnce(advice, "Check the TLS versions and ciphers that the server accepts");
      return;
    case Connect::kTlsRefused:
      addOnce(advice,
              "Check the TLS versions and ciphers that the server accepts, and whether it wants a "
              "client certificate (tlsCertificateKeyFile in DB_URI)");
      return;
    case Connect::kTlsClosed:
    case Connect::kTlsFailed:
      addOnce(advice,
              "If the server does not use TLS, set tls=false in DB_URI; if it does, check the "
              "TLS options in DB_URI against the server's");
      return;
    case Connect::kTlsSetup:
      addOnce(advice,
              "Check tlsCertificateKeyFile (its private key must match its certificate, and an "
              "encrypted key needs the right tlsCertificateKeyFilePassword) and tlsCAFile: the "
              "driver's words say which it could not load");
      return;
    case Connect::kNotTried:
    case Connect::kConnected:
      break;
  }
  if (!h.otherProtocol.empty()) {
    addOnce(advice, "Check the host and port in DB_URI: another kind of server listens there");
    return;
  }
  if (h.answered) {
    switch (h.helloFailure) {
      case HelloFailure::kConnection:
        addOnce(advice,
                "Check that DB_URI names a MongoDB server's host and port, and that nothing on the "
                "way (a proxy, a firewall) cuts the connection");
        return;
      case HelloFailure::kUnreadable:
        addOnce(advice,
                "Check the host and port in DB_URI: what answers there does not speak MongoDB's "
                "protocol");
        return;
      case HelloFailure::kNone:
      case HelloFailure::kRefused:
        break;
    }
  }
  const bool noHello = h.role == HostRole::kNone;
  if (!f.tls && (h.tlsRecord || (noHello && (h.closed || h.unanswered)))) {
    addOnce(advice, "If the server requires TLS, set tls=true in DB_URI");
  }
  if (noHello && h.unanswered && !h.tlsRecord) {
    addOnce(advice, "Check that a MongoDB server listens on that port");
  }
}

bool unreachable(const HostSeen& h) {
  return h.connect != Connect::kNotTried && h.connect != Connect::kConnected && !h.answered;
}

std::string unreachableList(const std::vector<HostSeen>& hosts, const Failure& f) {
  std::vector<std::string> down;
  for (const HostSeen& h : hosts) {
    if (unreachable(h)) down.push_back(connectionClause(h, f).text);
  }
  return joined(down, "; ");
}

// What was seen tells nothing that the driver's words do not.
Explained unexplained(const Failure& f) {
  return {f.deadline ? cause::kDeadline : cause::kDriverFailed, {}, {}, {}, f.deadline};
}

// The hosts that the tool's commands went to, "a, b".
std::string commandHosts(const std::vector<HostSeen>& hosts) {
  std::vector<std::string> at;
  for (const HostSeen& h : hosts) {
    if (h.commands) at.push_back(h.host);
  }
  return joined(at, ", ");
}

std::string where(const Failure& f) {
  return f.database + "." + std::string{f.collection} + " (index " + std::string{f.index} + ")";
}

Explained selection(const std::vector<HostSeen>& hosts, const Failure& f) {
  // A host that could take the writes: the driver's words say why it did not.
  for (const HostSeen& h : hosts) {
    if (h.role == HostRole::kPrimary && !renamed(h, f) &&
        (f.replicaSet.empty() || h.setName == f.replicaSet))
      return unexplained(f);
    if (alone(h) && f.replicaSet.empty()) return unexplained(f);
  }

  std::vector<Clause> clauses;
  std::vector<std::string> advice;
  std::vector<std::string> otherSets;
  bool standalone = false;
  bool member = false;
  const bool otherNames =
      std::any_of(hosts.begin(), hosts.end(), [&f](const HostSeen& h) { return renamed(h, f); });
  for (const HostSeen& h : hosts) {
    if (renamed(h, f)) {
      clauses.push_back({cause::kOtherNames, renamedClause(hosts, h)});
      continue;
    }
    // Said with the member that gave the name.
    const bool givenName = std::any_of(hosts.begin(), hosts.end(), [&](const HostSeen& m) {
      return renamed(m, f) && namedAs(hosts, m) == &h;
    });
    if (givenName) continue;
    if (!f.replicaSet.empty() && isMember(h) && h.setName != f.replicaSet) {
      clauses.push_back({cause::kOtherSet, h.host + " is a member of " + quoted(h.setName)});
      addOnce(otherSets, h.setName);
      continue;
    }
    if (!f.replicaSet.empty() && alone(h)) {
      clauses.push_back({cause::kOtherSet, roleClause(h) + ", not as a member of a replica set"});
      standalone = true;
      continue;
    }
    member = member || isMember(h);
    clauses.push_back(connectionClause(h, f));
    // A name that a member gave is not DB_URI's to correct.
    if (!otherNames || seeded(h, f)) addAdvice(advice, h, f);
  }
  // A string of thousands of seeds would bury the rest.
  std::erase_if(clauses, [](const Clause& c) { return c.text.empty(); });
  if (clauses.empty()) return unexplained(f);
  std::vector<std::string> said;
  said.reserve(clauses.size());
  for (const Clause& c : clauses) said.push_back(c.text);
  if (said.size() > kMostHostsNamed) {
    const std::size_t more = said.size() - kMostHostsNamed;
    said.resize(kMostHostsNamed);
    said.push_back("and " + std::to_string(more) + " more hosts");
  }

  // The first host's cause names the whole, unless the set's state does.
  Explained e{clauses.front().name, "no server could be used: ", {}, {}, f.deadline};
  if (!otherSets.empty() || standalone) {
    e.name = cause::kOtherSet;
    e.cause = std::string{"no member of replica set "} + quoted(f.replicaSet) + " answered: ";
    if (otherSets.size() == 1) {
      advice.insert(advice.begin(), std::string{"If "} + quoted(otherSets.front()) +
                                        " is the deployment, set replicaSet=" + otherSets.front() +
                                        " in DB_URI");
    } else {
      advice.insert(advice.begin(), "Check the replicaSet option and the hosts in DB_URI");
    }
  } else if (otherNames) {
    e.name = cause::kOtherNames;
    advice.insert(advice.begin(),
                  "The members name themselves as the replica set's configuration has them "
                  "(rs.conf() in mongosh), and the driver connects by those names: make them "
                  "resolve and reach from this computer (DNS, or the hosts file), or have the "
                  "configuration name hosts that this computer can reach");
  } else if (member) {
    e.name = cause::kNoPrimary;
    e.cause = "no primary: ";
    // Bringing the others up is what each of them needs.
    advice.assign(
        {"The tool writes to the primary only: bring up the members that are down, or wait "
         "for the set to elect a primary"});
  }
  e.cause += joined(said, "; ");
  e.remedy = joined(advice, ". ");
  return e;
}

Explained authentication(const std::vector<HostSeen>& hosts, const Failure& f) {
  std::string text = "authentication refused";
  if (!f.user.empty()) text += std::string{" for user "} + quoted(f.user);
  std::string chosen;
  for (const HostSeen& h : hosts) {
    if (h.commands && !h.mechanism.empty()) chosen = h.mechanism;
  }
  // Without one in DB_URI the driver takes SCRAM-SHA-256 when the server
  // offers it for the user, else SCRAM-SHA-1: what it began is what it chose.
  std::string mechanism = f.mechanism;
  if (mechanism.empty()) {
    mechanism = chosen.empty()
                    ? "SCRAM-SHA-256 or SCRAM-SHA-1, as the server offers: DB_URI names none"
                    : chosen + ", as the server offered: DB_URI names none";
  }
  text += " (mechanism " + mechanism + ", authSource " + f.authSource + ")";
  if (const std::string at = commandHosts(hosts); !at.empty()) text += " at " + at;
  return {cause::kAuthentication,
          std::move(text),
          "Check the user name and password in DB_URI, and that the user exists for that mechanism "
          "and authSource",
          {},
          f.deadline};
}

Explained commandStream(const std::vector<HostSeen>& hosts, const Failure& f) {
  const auto to = std::find_if(hosts.begin(), hosts.end(), [](const HostSeen& h) {
    return h.commands && (h.unanswered || h.closed);
  });
  if (to == hosts.end() || f.collection.empty()) {
    return unexplained(f);
  }
  if (!to->unanswered) {
    return {cause::kClosedOnCommand,
            to->host + " closed the connection before it answered createIndexes for " + where(f),
            "The index may or may not have been made: run the tool again",
            {},
            f.deadline};
  }
  Explained e{cause::kNoReply,
              "no reply from " + to->host + " to createIndexes for " + where(f) +
                  (f.deadline ? " before the deadline" : ""),
              {},
              {},
              f.deadline};
  const std::string down = unreachableList(hosts, f);
  if (!down.empty()) {
    e.cause += ": the server waits for every voting member before it answers, and " + down;
    e.remedy = "Bring those members back up. ";
  }
  e.remedy +=
      "The server may go on building the index: a later run will join that build or find it done";
  return e;
}

// What a code of the server's list (src/mongo/base/error_codes.yml) means
// for a createIndexes, and what to do about it.
struct Meaning {
  long long code;
  cause::Name name;
  std::string_view cause;   // Empty: the server's words say it.
  std::string_view remedy;  // Empty: nothing the operator can do but read them.
};

constexpr std::string_view kPrimaryChanged =
    "it is no longer the primary: the set elected another, or is electing one";
constexpr std::string_view kRunAgain =
    "Run the tool again once the set has a primary: the indexes already made stay";
constexpr std::string_view kShardUnreachable = "a router could not reach a shard in time";

constexpr Meaning kMeanings[] = {
    {85, cause::kIndexConflict,
     "an index with the same key exists under another name or with other options",
     "List the collection's indexes (getIndexes() in mongosh): drop or rename the other index, or "
     "ask whoever made it"},
    {86, cause::kIndexConflict, "an index of that name exists with another key or other options",
     "List the collection's indexes (getIndexes() in mongosh): drop or rename that index, or ask "
     "whoever made it"},
    {68, cause::kIndexConflict, "an index of that name exists with another key or other options",
     "List the collection's indexes (getIndexes() in mongosh): drop or rename that index, or ask "
     "whoever made it"},
    {67, cause::kCannotCreate, "the server cannot create the index", {}},
    {13, cause::kNoRight, "the user may not create indexes on that database",
     "Give the user the createIndex action on it (the readWrite or dbAdmin role), or use a user "
     "that has it"},
    {10107, cause::kNotPrimary, kPrimaryChanged, kRunAgain},
    {13435, cause::kNotPrimary, kPrimaryChanged, kRunAgain},
    {13436, cause::kNotPrimary, kPrimaryChanged, kRunAgain},
    {189, cause::kNotPrimary, kPrimaryChanged, kRunAgain},
    {11602, cause::kNotPrimary, kPrimaryChanged, kRunAgain},
    {91, cause::kShuttingDown, "it is shutting down", "Run the tool again once it is back"},
    {11600, cause::kShuttingDown, "it is shutting down", "Run the tool again once it is back"},
    {166, cause::kView, "the name is a view's, not a collection's",
     "A view takes no index: ask whoever made it"},
    {12587, cause::kBusy,
     "another operation on the collection (an index build, a drop) is under way",
     "Run the tool again once it is over"},
    {276, cause::kBuildAborted, "the server aborted the index build", "Run the tool again"},
    {24, cause::kLocked, "the collection was locked", "Run the tool again"},
    {46, cause::kLocked, "the collection was locked", "Run the tool again"},
    {59, cause::kNoCreateIndexes, "the server does not know createIndexes",
     "Check that DB_URI names a MongoDB server"},
    {115, cause::kNoCreateIndexes, "the server does not support createIndexes",
     "Check that DB_URI names a MongoDB server"},
    {6, cause::kShardUnreachable, kShardUnreachable, "Check the cluster's shards"},
    {7, cause::kShardUnreachable, kShardUnreachable, "Check the cluster's shards"},
    {89, cause::kShardUnreachable, kShardUnreachable, "Check the cluster's shards"},
    {202, cause::kShardUnreachable, kShardUnreachable, "Check the cluster's shards"},
};

// The same for a write concern error: the index was made, and not confirmed
// as the string's w= and wtimeoutMS ask.
constexpr Meaning kWriteConcernMeanings[] = {
    {64, cause::kWriteConcernTimeout,
     "the members that w= asks for did not confirm it within wtimeoutMS",
     "Check that those members are up and not lagging, or the w and wtimeoutMS options in DB_URI; "
     "a later run finds the index made"},
    {100, cause::kWriteConcernUnmet,
     "w= asks for more members than the set has, or a tag set it does not define",
     "Correct the w option in DB_URI"},
    {79, cause::kWriteConcernMode, "w= names a mode that the set does not define",
     "Correct the w option in DB_URI"},
};

constexpr bool notPrimary(long long code) {
  return code == 10107 || code == 13435 || code == 13436;
}

// Where what the run saw says more than the code alone: the code reads the
// same for a primary that stepped down and for a secondary that the string
// names alone, or for a login that is missing and one without the right.
const Meaning* fromWhatWasSeen(const std::vector<HostSeen>& hosts, const Failure& f,
                               long long code) {
  static constexpr Meaning kNoLogin{
      13, cause::kNoLogin, "DB_URI names no user, and the server requires a login",
      "Add the user name and password to DB_URI (for PLAIN, with "
      "authMechanism=PLAIN&authSource=%24external, as the guide shows)"};
  static constexpr Meaning kDirectToSecondary{
      10107, cause::kDirectSecondary,
      "it answered as a secondary, and directConnection=true in DB_URI keeps the tool on that host",
      "Remove directConnection=true from DB_URI, or name the primary there"};
  if (code == 13 && f.user.empty()) return &kNoLogin;
  const bool secondary = std::any_of(hosts.begin(), hosts.end(), [](const HostSeen& h) {
    return h.commands && h.role == HostRole::kSecondary;
  });
  if (notPrimary(code) && f.directConnection && secondary) return &kDirectToSecondary;
  return nullptr;
}

}  // namespace

std::string rendered(const Explained& e) {
  std::string deadline = e.deadline ? std::string{kDeadlineExceeded} : std::string{};
  if (!deadline.empty() && !e.words.empty()) deadline += ": ";
  if (e.cause.empty()) return cause::named(e.name, deadline + e.words);
  std::string text = e.cause + ".";
  if (!e.remedy.empty()) text += " " + e.remedy + ".";
  if (!deadline.empty() || !e.words.empty()) text += " (" + deadline + e.words + ")";
  return cause::named(e.name, text);
}

Explained explain(const std::vector<HostSeen>& hosts, const Failure& failure) {
  switch (failure.errorKind) {
    case ErrorKind::kSelection:
      return selection(hosts, failure);
    case ErrorKind::kAuthentication:
      return authentication(hosts, failure);
    case ErrorKind::kCommandStream:
      return commandStream(hosts, failure);
    case ErrorKind::kLoadBalancer: {
      std::string by = commandHosts(hosts);
      return {cause::kNotLoadBalanced,
              (by.empty() ? std::string{"the server"} : by) +
                  " answered as a server, not as a load balancer, and DB_URI has loadBalanced=true",
              "Remove loadBalanced=true from DB_URI, or name the load balancer's host there",
              {},
              failure.deadline};
    }
    case ErrorKind::kOther:
      break;
  }
  return unexplained(failure);
}

Explained refusal(const std::vector<HostSeen>& hosts, const Failure& failure, long long code,
                  bool writeConcern) {
  // FerretDB checks a PLAIN login at the first command that needs it.
  if (code == 18 && !writeConcern) return authentication(hosts, failure);
  std::string by = commandHosts(hosts);
  if (by.empty()) by = "the server";
  Explained e{cause::kServerRefused,
              writeConcern ? by + " made the index " + std::string{failure.index} + " on " +
                                 failure.database + "." + std::string{failure.collection} +
                                 ", but the write concern failed"
                           : by + " refused createIndexes for " + where(failure),
              {},
              {},
              false};
  const auto meaning = [&](const auto& table) -> const Meaning* {
    for (const Meaning& m : table) {
      if (m.code == code) return &m;
    }
    return nullptr;
  };
  const Meaning* m =
      writeConcern ? meaning(kWriteConcernMeanings) : fromWhatWasSeen(hosts, failure, code);
  if (m == nullptr && !writeConcern) m = meaning(kMeanings);
  if (m == nullptr) return e;
  e.name = m->name;
  if (!m->cause.empty()) e.cause += ": " + std::string{m->cause};
  e.remedy = m->remedy;
  return e;
}

}  // namespace diagnosis
