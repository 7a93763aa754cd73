#include "diagnosis.h"

#include <algorithm>
#include <cctype>

namespace diagnosis {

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
  return h.role == "primary" || h.role == "secondary" || h.role == "arbiter" || h.role == "member";
}

// What a host answered as, from its hello.
std::string roleClause(const HostSeen& h) {
  const std::string set = h.setName.empty() ? std::string{} : std::string{" of "} + quoted(h.setName);
  if (h.role == "primary") return h.host + " answered as the primary" + set;
  if (h.role == "secondary") return h.host + " answered as a secondary" + set;
  if (h.role == "arbiter") return h.host + " answered as an arbiter" + set + ", which holds no data";
  if (h.role == "member") return h.host + " answered as a member" + set + " that is neither primary nor secondary";
  if (h.role == "router") return h.host + " answered as a router (mongos)";
  if (h.role == "standalone") return h.host + " answered as a standalone server";
  return {};
}

// What happened to the tool's connection to a host, or its hello.
std::string connectionClause(const HostSeen& h, const Failure& f) {
  switch (h.connect) {
    case Connect::kUnresolved:
      return h.host + " could not be reached (its name does not resolve)";
    case Connect::kRefused:
      return h.host + " could not be reached (connection refused)";
    case Connect::kTimedOut:
      return h.host + " could not be reached (no answer to the connection within " +
             seconds(h.waitedMs) + ")";
    case Connect::kUnreachable:
      return h.host + " could not be reached (no route to it)";
    case Connect::kFailed:
      return h.host + " could not be reached (" + h.detail + ")";
    case Connect::kPending:
      return f.tls ? h.host + " did not answer the connection or its TLS handshake within " +
                         seconds(h.waitedMs)
                   : h.host + " could not be reached (no answer to the connection within " +
                         seconds(h.waitedMs) + ")";
    case Connect::kTlsTimedOut:
      return h.host + " did not answer the TLS handshake";
    case Connect::kCertificate:
    case Connect::kCertificateOther:
      return "the TLS certificate of " + h.host + " does not verify (" + h.detail + ")";
    case Connect::kCertificateExpired:
      return "the TLS certificate of " + h.host + " has expired or is not yet valid (" + h.detail + ")";
    case Connect::kCertificateName:
      return "the TLS certificate of " + h.host + " does not name that host";
    // The driver's words, which follow, name the alert or what came back.
    case Connect::kTlsNotTls:
      return h.host + " answered the TLS handshake, but not with TLS";
    case Connect::kTlsClientCertificate:
      return h.host + " refused the TLS handshake over the client certificate";
    case Connect::kTlsVersion:
      return h.host + " and the tool have no TLS version or cipher in common";
    case Connect::kTlsClosed:
      return h.host + " closed the connection during the TLS handshake";
    case Connect::kTlsRefused:
      return h.host + " refused the TLS handshake: it finds no TLS version or cipher in common with "
                      "the tool, or wants a client certificate, and its alert does not say which";
    case Connect::kTlsFailed:
      return "the TLS handshake with " + h.host + " failed" +
             (h.detail.empty() ? std::string{} : " (" + h.detail + ")");
    case Connect::kNotTried:
    case Connect::kConnected:
      break;
  }
  if (h.tlsRecord) return h.host + " answered with TLS, which the connection string does not ask for";
  if (!h.otherProtocol.empty()) {
    return h.host + " answered in " + h.otherProtocol + ", not as a MongoDB server";
  }
  if (!h.role.empty()) return roleClause(h);
  if (h.answered && !h.helloError.empty()) return h.host + " refused the hello (" + h.helloError + ")";
  if (h.closed) return h.host + " closed the connection without answering";
  if (h.unanswered) {
    return "no reply came from " + h.host + ", which accepted the connection and then said nothing for " +
           seconds(h.waitedMs);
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
      addOnce(advice,
              "Write the host in DB_URI as the server's certificate names it, or have a certificate "
              "made that names this host");
      return;
    case Connect::kCertificateOther:
      addOnce(advice, "Have whoever runs the server check its certificate");
      return;
    case Connect::kTlsNotTls:
      addOnce(advice,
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
    case Connect::kNotTried:
    case Connect::kConnected:
      break;
  }
  if (!h.otherProtocol.empty()) {
    addOnce(advice, "Check the host and port in DB_URI: another kind of server listens there");
    return;
  }
  if (!f.tls && (h.tlsRecord || (h.role.empty() && (h.closed || h.unanswered)))) {
    addOnce(advice, "If the server requires TLS, set tls=true in DB_URI");
  }
  if (h.role.empty() && h.unanswered && !h.tlsRecord) {
    addOnce(advice, "Check that a MongoDB server listens on that port");
  }
}

bool unreachable(const HostSeen& h) {
  return h.connect != Connect::kNotTried && h.connect != Connect::kConnected && !h.answered;
}

std::string unreachableList(const std::vector<HostSeen>& hosts, const Failure& f) {
  std::vector<std::string> down;
  for (const HostSeen& h : hosts) {
    if (unreachable(h)) down.push_back(connectionClause(h, f));
  }
  return joined(down, "; ");
}

std::string where(const Failure& f) {
  return f.database + "." + std::string{f.collection} + " (index " + std::string{f.index} + ")";
}

std::string selection(const std::vector<HostSeen>& hosts, const Failure& f) {
  // A host that could take the writes: the driver's words say why it did not.
  for (const HostSeen& h : hosts) {
    if (h.role == "primary" && (f.replicaSet.empty() || h.setName == f.replicaSet)) return {};
    if ((h.role == "standalone" || h.role == "router") && f.replicaSet.empty()) return {};
  }

  std::vector<std::string> clauses;
  std::vector<std::string> advice;
  std::vector<std::string> otherSets;
  bool standalone = false;
  bool member = false;
  for (const HostSeen& h : hosts) {
    if (!f.replicaSet.empty() && isMember(h) && h.setName != f.replicaSet) {
      clauses.push_back(h.host + " is a member of " + quoted(h.setName));
      addOnce(otherSets, h.setName);
      continue;
    }
    if (!f.replicaSet.empty() && (h.role == "standalone" || h.role == "router")) {
      clauses.push_back(roleClause(h) + ", not as a member of a replica set");
      standalone = true;
      continue;
    }
    member = member || isMember(h);
    clauses.push_back(connectionClause(h, f));
    addAdvice(advice, h, f);
  }
  // A string of thousands of seeds would bury the rest.
  clauses.erase(std::remove(clauses.begin(), clauses.end(), std::string{}), clauses.end());
  if (clauses.size() > kMostHostsNamed) {
    const std::size_t more = clauses.size() - kMostHostsNamed;
    clauses.resize(kMostHostsNamed);
    clauses.push_back("and " + std::to_string(more) + " more hosts");
  }
  const std::string said = joined(clauses, "; ");
  if (said.empty()) return {};

  std::string lead = "no server could be used: ";
  if (!otherSets.empty() || standalone) {
    lead = std::string{"no member of replica set "} + quoted(f.replicaSet) + " answered: ";
    if (otherSets.size() == 1) {
      advice.insert(advice.begin(), std::string{"If "} + quoted(otherSets.front()) +
                                         " is the deployment, set replicaSet=" + otherSets.front() +
                                         " in DB_URI");
    } else {
      advice.insert(advice.begin(), "Check the replicaSet option and the hosts in DB_URI");
    }
  } else if (member) {
    lead = "no primary: ";
    // Bringing the others up is what each of them needs.
    advice.clear();
    advice.insert(advice.begin(),
                  "The tool writes to the primary only: bring up the members that are down, or wait "
                  "for the set to elect a primary");
  }
  std::string text = lead + said + ".";
  if (!advice.empty()) {
    text += " ";
    text += joined(advice, ". ");
    text += ".";
  }
  return text;
}

std::string authentication(const std::vector<HostSeen>& hosts, const Failure& f) {
  std::string text = "authentication refused";
  if (!f.user.empty()) text += std::string{" for user "} + quoted(f.user);
  // Without one in DB_URI the driver takes SCRAM-SHA-256 when the server
  // offers it for the user, else SCRAM-SHA-1; which, the run cannot see.
  text += std::string{" (mechanism "} +
          (f.mechanism.empty() ? std::string{"SCRAM-SHA-256 or SCRAM-SHA-1, as the server offers: DB_URI names none"}
                               : f.mechanism) +
          ", authSource " + f.authSource + ")";
  std::vector<std::string> at;
  for (const HostSeen& h : hosts) {
    if (h.commands) at.push_back(h.host);
  }
  if (!at.empty()) text += std::string{" at "} + joined(at, ", ");
  return text +
         ". Check the user name and password in DB_URI, and that the user exists for that mechanism "
         "and authSource.";
}

std::string commandStream(const std::vector<HostSeen>& hosts, const Failure& f) {
  const auto to = std::find_if(hosts.begin(), hosts.end(), [](const HostSeen& h) {
    return h.commands && (h.unanswered || h.closed);
  });
  if (to == hosts.end() || f.collection.empty()) return {};
  if (!to->unanswered) {
    return to->host + " closed the connection before it answered createIndexes for " + where(f) +
           ". The index may or may not have been made: run the tool again.";
  }
  std::string text = "no reply from " + to->host + " to createIndexes for " + where(f) +
                     (f.deadline ? " before the deadline" : "");
  const std::string down = unreachableList(hosts, f);
  if (!down.empty()) {
    text += ": the server waits for every voting member before it answers, and " + down +
            ". Bring those members back up";
  }
  return text + ". The server may go on building the index: a later run will join that build or "
                "find it done.";
}

// What a code of the server's list (src/mongo/base/error_codes.yml) means
// for a createIndexes, and what to do about it.
struct Meaning {
  long long code;
  std::string_view cause;   // Empty: the server's words say it.
  std::string_view remedy;  // Empty: nothing the operator can do but read them.
};

constexpr std::string_view kPrimaryChanged =
    "it is no longer the primary: the set elected another, or is electing one";
constexpr std::string_view kRunAgain =
    "Run the tool again once the set has a primary: the indexes already made stay";
constexpr std::string_view kShardUnreachable = "a router could not reach a shard in time";

constexpr Meaning kMeanings[] = {
    {85, "an index with the same key exists under another name or with other options",
     "List the collection's indexes (getIndexes() in mongosh): drop or rename the other index, or "
     "ask whoever made it"},
    {86, "an index of that name exists with another key or other options",
     "List the collection's indexes (getIndexes() in mongosh): drop or rename that index, or ask "
     "whoever made it"},
    {68, "an index of that name exists with another key or other options",
     "List the collection's indexes (getIndexes() in mongosh): drop or rename that index, or ask "
     "whoever made it"},
    {67, "the server cannot create the index", {}},
    {13, "the user may not create indexes on that database",
     "Give the user the createIndex action on it (the readWrite or dbAdmin role), or use a user "
     "that has it"},
    {10107, kPrimaryChanged, kRunAgain},
    {13435, kPrimaryChanged, kRunAgain},
    {13436, kPrimaryChanged, kRunAgain},
    {189, kPrimaryChanged, kRunAgain},
    {11602, kPrimaryChanged, kRunAgain},
    {91, "it is shutting down", "Run the tool again once it is back"},
    {11600, "it is shutting down", "Run the tool again once it is back"},
    {166, "the name is a view's, not a collection's", "A view takes no index: ask whoever made it"},
    {12587, "another operation on the collection (an index build, a drop) is under way",
     "Run the tool again once it is over"},
    {276, "the server aborted the index build", "Run the tool again"},
    {24, "the collection was locked", "Run the tool again"},
    {46, "the collection was locked", "Run the tool again"},
    {59, "the server does not know createIndexes", "Check that DB_URI names a MongoDB server"},
    {115, "the server does not support createIndexes", "Check that DB_URI names a MongoDB server"},
    {6, kShardUnreachable, "Check the cluster's shards"},
    {7, kShardUnreachable, "Check the cluster's shards"},
    {89, kShardUnreachable, "Check the cluster's shards"},
    {202, kShardUnreachable, "Check the cluster's shards"},
};

// The same for a write concern error: the index was made, and not confirmed
// as the string's w= and wtimeoutMS ask.
constexpr Meaning kWriteConcernMeanings[] = {
    {64, "the members that w= asks for did not confirm it within wtimeoutMS",
     "Check that those members are up and not lagging, or the w and wtimeoutMS options in DB_URI; "
     "a later run finds the index made"},
    {100, "w= asks for more members than the set has, or a tag set it does not define",
     "Correct the w option in DB_URI"},
    {79, "w= names a mode that the set does not define", "Correct the w option in DB_URI"},
};

constexpr bool notPrimary(long long code) { return code == 10107 || code == 13435 || code == 13436; }

// Where what the run saw says more than the code alone: the code reads the
// same for a primary that stepped down and for a secondary that the string
// names alone, or for a login that is missing and one without the right.
const Meaning* fromWhatWasSeen(const std::vector<HostSeen>& hosts, const Failure& f, long long code) {
  static constexpr Meaning kNoLogin{
      13, "DB_URI names no user, and the server requires a login",
      "Add the user name and password to DB_URI (for PLAIN, with "
      "authMechanism=PLAIN&authSource=%24external, as the guide shows)"};
  static constexpr Meaning kDirectToSecondary{
      10107, "it answered as a secondary, and directConnection=true in DB_URI keeps the tool on that host",
      "Remove directConnection=true from DB_URI, or name the primary there"};
  if (code == 13 && f.user.empty()) return &kNoLogin;
  const bool secondary = std::any_of(hosts.begin(), hosts.end(), [](const HostSeen& h) {
    return h.commands && h.role == "secondary";
  });
  if (notPrimary(code) && f.directConnection && secondary) return &kDirectToSecondary;
  return nullptr;
}

std::string refusedBy(const std::vector<HostSeen>& hosts) {
  std::vector<std::string> at;
  for (const HostSeen& h : hosts) {
    if (h.commands) at.push_back(h.host);
  }
  return at.empty() ? std::string{"the server"} : joined(at, ", ");
}

std::string normalized(std::string_view part) {
  std::string out;
  for (char c : part) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

}  // namespace

std::string explain(const std::vector<HostSeen>& hosts, const Failure& failure) {
  switch (failure.driver) {
    case Driver::kSelection:
      return selection(hosts, failure);
    case Driver::kAuthentication:
      return authentication(hosts, failure);
    case Driver::kCommandStream:
      return commandStream(hosts, failure);
    case Driver::kOther:
      break;
  }
  return {};
}

std::string refusal(const std::vector<HostSeen>& hosts, const Failure& failure, long long code,
                    bool writeConcern) {
  // FerretDB checks a PLAIN login at the first command that needs it.
  if (code == 18 && !writeConcern) return authentication(hosts, failure);
  const std::string by = refusedBy(hosts);
  std::string text = writeConcern
                         ? by + " made the index " + std::string{failure.index} + " on " +
                               failure.database + "." + std::string{failure.collection} +
                               ", but the write concern failed"
                         : by + " refused createIndexes for " + where(failure);
  const auto meaning = [&](const auto& table) -> const Meaning* {
    for (const Meaning& m : table) {
      if (m.code == code) return &m;
    }
    return nullptr;
  };
  const Meaning* m = writeConcern ? meaning(kWriteConcernMeanings) : fromWhatWasSeen(hosts, failure, code);
  if (m == nullptr && !writeConcern) m = meaning(kMeanings);
  if (m != nullptr && !m->cause.empty()) {
    text += ": ";
    text += m->cause;
  }
  text += '.';
  if (m != nullptr && !m->remedy.empty()) {
    text += ' ';
    text += m->remedy;
    text += '.';
  }
  return text;
}

std::string sayOnce(std::string_view words) {
  // Parts are what lies between ": " and "; "; a part, or a part's closing
  // "(...)", that repeats an earlier part is dropped with its separator.
  std::vector<std::string> seen;
  std::string out;
  std::size_t at = 0;
  std::string_view separator;
  while (at <= words.size()) {
    const std::size_t colon = words.find(": ", at);
    const std::size_t semicolon = words.find("; ", at);
    const std::size_t end = std::min(colon, semicolon);
    std::string part{words.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)};
    if (part.size() > 2 && part.back() == ')') {
      const std::size_t open = part.rfind(" (");
      if (open != std::string::npos &&
          std::find(seen.begin(), seen.end(), normalized(part.substr(open + 2, part.size() - open - 3))) !=
              seen.end()) {
        part.erase(open);
      }
    }
    const std::string key = normalized(part);
    if (key.empty() || std::find(seen.begin(), seen.end(), key) == seen.end()) {
      if (!out.empty()) out += separator;
      out += part;
      seen.push_back(key);
    }
    if (end == std::string_view::npos) break;
    separator = words.substr(end, 2);
    at = end + 2;
  }
  return out;
}

}  // namespace diagnosis
