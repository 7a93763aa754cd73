#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/diagnosis.h"

namespace {

using diagnosis::ErrorKind;
using diagnosis::Failure;
using seam::Connect;

HostSeen host(std::string name, Connect connect = Connect::kConnected) {
  HostSeen h;
  h.host = std::move(name);
  h.connect = connect;
  return h;
}

HostSeen withDetail(Connect connect, std::string detail) {
  HostSeen h = host("db1:27017", connect);
  h.detail = std::move(detail);
  return h;
}

HostSeen answered(std::string name, HostRole role, std::string setName = {}) {
  HostSeen h = host(std::move(name));
  h.answered = true;
  h.role = role;
  h.setName = std::move(setName);
  return h;
}

Failure failure(ErrorKind kind, bool tls = false, std::string replicaSet = {}) {
  Failure f;
  f.errorKind = kind;
  f.deadline = true;
  f.database = "TALVO";
  f.collection = "product_fund";
  f.index = "FUND_ID_1";
  f.user = "svc";
  f.mechanism = "PLAIN";
  f.authSource = "$external";
  f.replicaSet = std::move(replicaSet);
  f.tls = tls;
  return f;
}

TEST(DiagnosisTest, EachCauseNamesItsPlaceAndWhatToDo) {
  HostSeen refused = host("db1:27017", Connect::kRefused);
  HostSeen silent = host("db1:27017");
  silent.unanswered = true;
  silent.waitedMs = 9800;
  HostSeen pending = host("db1:27017", Connect::kPending);
  pending.waitedMs = 9800;
  HostSeen tlsBack = host("db1:27017");
  tlsBack.answered = true;
  tlsBack.tlsRecord = true;
  HostSeen closed = host("db1:27017");
  closed.closed = true;
  HostSeen http = host("db1:27017");
  http.answered = true;
  http.closed = true;
  http.helloError = "invalid reply from server: message length";
  http.otherProtocol = "HTTP";
  // A hello that failed, each way that the driver's error domain tells.
  const auto helloFailed = [](HelloFailure how, std::string words) {
    HostSeen h = host("db1:27017");
    h.answered = true;
    h.helloFailure = how;
    h.helloError = std::move(words);
    return h;
  };
  HostSeen certificate = host("db1:27017", Connect::kCertificate);
  certificate.detail = "unable to get local issuer certificate";
  HostSeen commands = answered("db1:27017", HostRole::kPrimary, "rs0");
  commands.commands = true;
  HostSeen waiting = commands;
  waiting.unanswered = true;
  HostSeen tcpTimeout = host("db3:27017", Connect::kTimedOut);
  tcpTimeout.waitedMs = 2000;

  // A set whose members give other names than the string's; the first
  // name the run tried, and it did not resolve.
  std::vector<HostSeen> renamedSet{answered("10.0.0.1:27017", HostRole::kPrimary, "rs0"),
                                   answered("10.0.0.2:27017", HostRole::kSecondary, "rs0"),
                                   host("db1.corp:27017", Connect::kUnresolved)};
  renamedSet[0].namesItself = "db1.corp:27017";
  renamedSet[1].namesItself = "db2.corp:27017";
  std::vector<HostSeen> stillResolving = renamedSet;
  stillResolving[2].connect = Connect::kPending;
  const Failure rs0 = failure(ErrorKind::kSelection, false, "rs0");
  const auto seededWith = [](Failure f, std::vector<std::string> seeds) {
    f.seeds = std::move(seeds);
    return f;
  };

  struct Row {
    const char* name;
    std::vector<HostSeen> hosts;
    Failure failure;
    cause::Name code;
    std::string expected;  // Empty: no cause of its own.
  };
  const std::vector<Row> rows{
      {"refused",
       {refused},
       failure(ErrorKind::kSelection),
       cause::kRefused,
       "no server could be used: db1:27017 could not be reached (connection refused). Check that "
       "the server runs and that DB_URI names its host and port."},
      {"unresolved",
       {host("nohost:27017", Connect::kUnresolved)},
       failure(ErrorKind::kSelection),
       cause::kUnresolved,
       "no server could be used: nohost:27017 could not be reached (its name does not resolve). "
       "Check the host names in DB_URI."},
      {"accepts, never answers",
       {silent},
       failure(ErrorKind::kSelection),
       cause::kSilent,
       "no server could be used: no reply came from db1:27017, which accepted the connection and "
       "then said nothing for 9.8 s. If the server requires TLS, set tls=true in DB_URI. Check "
       "that a MongoDB server listens on that port."},
      {"TLS asked of a plain server",
       {pending},
       failure(ErrorKind::kSelection, true),
       cause::kTlsSilent,
       "no server could be used: db1:27017 did not answer the connection or its TLS handshake "
       "within 9.8 s. If the server does not use TLS, set tls=false in DB_URI."},
      {"plain asked of a TLS server that alerts",
       {tlsBack},
       failure(ErrorKind::kSelection),
       cause::kTlsNotAsked,
       "no server could be used: db1:27017 answered with TLS, which the connection string does "
       "not ask for. If the server requires TLS, set tls=true in DB_URI."},
      {"another protocol on the port",
       {http},
       failure(ErrorKind::kSelection),
       cause::kOtherProtocol,
       "no server could be used: db1:27017 answered in HTTP, not as a MongoDB server. Check the "
       "host and port in DB_URI: another kind of server listens there."},
      {"a hello refused",
       {helloFailed(HelloFailure::kRefused, "Command hello failed: not authorized")},
       failure(ErrorKind::kSelection),
       cause::kHelloRefused,
       "no server could be used: db1:27017 refused the hello (Command hello failed: not "
       "authorized)."},
      {"a reply to the hello that broke off",
       {helloFailed(HelloFailure::kConnection,
                    "Failed to read 196 bytes: socket error or timeout")},
       failure(ErrorKind::kSelection),
       cause::kHelloBrokenOff,
       "no server could be used: db1:27017 began to answer the hello, then its reply broke off "
       "(Failed to read 196 bytes: socket error or timeout). Check that DB_URI names a MongoDB "
       "server's host and port, and that nothing on the way (a proxy, a firewall) cuts the "
       "connection."},
      {"a reply to the hello that is no MongoDB message",
       {helloFailed(HelloFailure::kUnreadable, "invalid reply from server: malformed message")},
       failure(ErrorKind::kSelection),
       cause::kHelloUnreadable,
       "no server could be used: db1:27017 answered the hello with a reply that the MongoDB "
       "driver cannot read as a MongoDB message (invalid reply from server: malformed message). "
       "Check the host and port in DB_URI: what answers there does not speak MongoDB's protocol."},
      {"plain asked of a TLS server that hangs up",
       {closed},
       failure(ErrorKind::kSelection),
       cause::kClosedSilently,
       "no server could be used: db1:27017 closed the connection without answering. If the "
       "server requires TLS, set tls=true in DB_URI."},
      {"certificate",
       {certificate},
       failure(ErrorKind::kSelection, true),
       cause::kCertificateUntrusted,
       "no server could be used: the TLS certificate of db1:27017 does not verify (unable to get "
       "local issuer certificate). Give the CA that signed the server's certificate with "
       "tlsCAFile in DB_URI."},
      {"an expired certificate",
       {withDetail(Connect::kCertificateExpired, "certificate has expired")},
       failure(ErrorKind::kSelection, true),
       cause::kCertificateExpired,
       "no server could be used: the TLS certificate of db1:27017 has expired or is not yet valid "
       "(certificate has expired). Have the server's certificate renewed, and check that this "
       "computer's date and time are right."},
      {"a certificate for another name",
       {host("db1:27017", Connect::kCertificateName)},
       failure(ErrorKind::kSelection, true),
       cause::kCertificateName,
       "no server could be used: the TLS certificate of db1:27017 does not name that host. Write "
       "the host in DB_URI as the server's certificate names it, or have a certificate made that "
       "names this host."},
      {"a revoked certificate",
       {withDetail(Connect::kCertificateOther, "certificate revoked")},
       failure(ErrorKind::kSelection, true),
       cause::kCertificateOther,
       "no server could be used: the TLS certificate of db1:27017 does not verify (certificate "
       "revoked). Have whoever runs the server check its certificate."},
      {"an answer in another protocol",
       {host("db1:27017", Connect::kTlsNotTls)},
       failure(ErrorKind::kSelection, true),
       cause::kTlsNotTls,
       "no server could be used: db1:27017 answered the TLS handshake, but not with TLS. If the "
       "server does not use TLS, set tls=false in DB_URI; otherwise check that DB_URI names the "
       "server's port."},
      {"the client's certificate refused",
       {host("db1:27017", Connect::kTlsClientCertificate)},
       failure(ErrorKind::kSelection, true),
       cause::kTlsClientCertificate,
       "no server could be used: db1:27017 refused the TLS handshake over the client certificate. "
       "Give the client certificate that the server accepts, with its private key, in "
       "tlsCertificateKeyFile in DB_URI."},
      {"no TLS version in common",
       {host("db1:27017", Connect::kTlsVersion)},
       failure(ErrorKind::kSelection, true),
       cause::kTlsVersion,
       "no server could be used: db1:27017 and the tool have no TLS version or cipher in common. "
       "Check the TLS versions and ciphers that the server accepts."},
      {"a handshake failure alert, which says no more",
       {host("db1:27017", Connect::kTlsRefused)},
       failure(ErrorKind::kSelection, true),
       cause::kTlsRefused,
       "no server could be used: db1:27017 refused the TLS handshake: it finds no TLS version or "
       "cipher in common with the tool, or wants a client certificate, and its alert does not say "
       "which. Check the TLS versions and ciphers that the server accepts, and whether it wants a "
       "client certificate (tlsCertificateKeyFile in DB_URI)."},
      {"a connection closed during the handshake",
       {host("db1:27017", Connect::kTlsClosed)},
       failure(ErrorKind::kSelection, true),
       cause::kTlsClosed,
       "no server could be used: db1:27017 closed the connection during the TLS handshake. If the "
       "server does not use TLS, set tls=false in DB_URI; if it does, check the TLS options in "
       "DB_URI against the server's."},
      {"a TLS handshake that failed, and no more said",
       {host("db1:27017", Connect::kTlsFailed)},
       failure(ErrorKind::kSelection, true),
       cause::kTlsFailed,
       "no server could be used: the TLS handshake with db1:27017 failed. If the server does not "
       "use TLS, set tls=false in DB_URI; if it does, check the TLS options in DB_URI against the "
       "server's."},
      {"TLS that could not be set up",
       {host("db1:27017", Connect::kTlsSetup)},
       failure(ErrorKind::kSelection, true),
       cause::kFileNotLoaded,
       "no server could be used: TLS could not be set up to connect to db1:27017 with the files "
       "that "
       "DB_URI names (nothing was sent). Check tlsCertificateKeyFile (its private key must match "
       "its "
       "certificate, and an encrypted key needs the right tlsCertificateKeyFilePassword) and "
       "tlsCAFile: the driver's words say which it could not load."},
      {"another set",
       {answered("db1:27017", HostRole::kPrimary, "other"),
        answered("db2:27017", HostRole::kSecondary, "other")},
       failure(ErrorKind::kSelection, false, "rs0"),
       cause::kOtherSet,
       "no member of replica set \"rs0\" answered: db1:27017 is a member of \"other\"; db2:27017 "
       "is a member of \"other\". If \"other\" is the deployment, set replicaSet=other in DB_URI."},
      {"a standalone where a set is asked",
       {answered("db1:27017", HostRole::kStandalone)},
       failure(ErrorKind::kSelection, false, "rs0"),
       cause::kOtherSet,
       "no member of replica set \"rs0\" answered: db1:27017 answered as a standalone server, not "
       "as a member of a replica set. Check the replicaSet option and the hosts in DB_URI."},
      {"no primary",
       {answered("db1:27017", HostRole::kSecondary, "rs0"),
        answered("db2:27017", HostRole::kArbiter, "rs0"), tcpTimeout},
       failure(ErrorKind::kSelection, false, "rs0"),
       cause::kNoPrimary,
       "no primary: db1:27017 answered as a secondary of \"rs0\"; db2:27017 answered as an arbiter "
       "of \"rs0\", which holds no data; db3:27017 could not be reached (no answer to the "
       "connection within 2.0 s). The tool writes to the primary only: bring up the members that "
       "are down, or wait for the set to elect a primary."},
      {"members named by names that do not resolve here", renamedSet,
       seededWith(rs0, {"10.0.0.1:27017", "10.0.0.2:27017"}), cause::kOtherNames,
       "no server could be used: 10.0.0.1:27017 answered as the primary of \"rs0\", naming itself "
       "db1.corp:27017, which does not resolve from this computer; 10.0.0.2:27017 answered as a "
       "secondary of \"rs0\", naming itself db2.corp:27017. The members name themselves as the "
       "replica set's configuration has them (rs.conf() in mongosh), and the driver connects by "
       "those names: make them resolve and reach from this computer (DNS, or the hosts file), or "
       "have the configuration name hosts that this computer can reach."},
      {"a member's name still being tried", stillResolving,
       seededWith(rs0, {"10.0.0.1:27017", "10.0.0.2:27017"}), cause::kOtherNames,
       "no server could be used: 10.0.0.1:27017 answered as the primary of \"rs0\", naming itself "
       "db1.corp:27017, which this computer has not reached yet; 10.0.0.2:27017 answered as a "
       "secondary of \"rs0\", naming itself db2.corp:27017. The members name themselves as the "
       "replica set's configuration has them (rs.conf() in mongosh), and the driver connects by "
       "those names: make them resolve and reach from this computer (DNS, or the hosts file), or "
       "have the configuration name hosts that this computer can reach."},
      // With directConnection=true the driver stays on the host: its name is no matter.
      {"a member named otherwise, kept on by directConnection",
       {renamedSet[0]},
       [&] {
         Failure f = seededWith(rs0, {"10.0.0.1:27017"});
         f.directConnection = true;
         return f;
       }(),
       cause::kDeadline,
       ""},
      {"thousands of seeds", std::vector<HostSeen>(2000, refused), failure(ErrorKind::kSelection),
       cause::kRefused,
       "no server could be used: db1:27017 could not be reached (connection refused); "
       "db1:27017 could not be reached (connection refused); db1:27017 could not be reached "
       "(connection refused); db1:27017 could not be reached (connection refused); db1:27017 could "
       "not be reached (connection refused); db1:27017 could not be reached (connection refused); "
       "db1:27017 could not be reached (connection refused); and 1993 more hosts. Check that the "
       "server runs and that DB_URI names its host and port."},
      {"a primary was there: the driver's words say why",
       {commands},
       failure(ErrorKind::kSelection),
       cause::kDeadline,
       ""},
      {"nothing seen",
       {host("db1:27017", Connect::kNotTried)},
       failure(ErrorKind::kSelection),
       cause::kDeadline,
       ""},
      {"authentication",
       {commands, answered("db2:27017", HostRole::kSecondary, "rs0")},
       failure(ErrorKind::kAuthentication),
       cause::kAuthentication,
       "authentication refused for user \"svc\" (mechanism PLAIN, authSource $external) at "
       "db1:27017. Check the user name and password in DB_URI, and that the user exists for that "
       "mechanism and authSource."},
      {"authentication by the driver's default",
       {commands},
       [] {
         Failure f = failure(ErrorKind::kAuthentication);
         f.mechanism.clear();
         f.authSource = "admin";
         return f;
       }(),
       cause::kAuthentication,
       "authentication refused for user \"svc\" (mechanism SCRAM-SHA-256 or SCRAM-SHA-1, as the "
       "server offers: DB_URI names none, authSource admin) at db1:27017. Check the user name and "
       "password in DB_URI, and that the user exists for that mechanism and authSource."},
      {"no reply to createIndexes",
       {waiting},
       failure(ErrorKind::kCommandStream),
       cause::kNoReply,
       "no reply from db1:27017 to createIndexes for TALVO.product_fund (index FUND_ID_1) before "
       "the deadline. The server may go on building the index: a later run will join that build "
       "or find it done."},
      {"no reply while a member is down",
       {waiting, host("db2:27017", Connect::kRefused)},
       failure(ErrorKind::kCommandStream),
       cause::kNoReply,
       "no reply from db1:27017 to createIndexes for TALVO.product_fund (index FUND_ID_1) before "
       "the deadline: the server waits for every voting member before it answers, and db2:27017 "
       "could not be reached (connection refused). Bring those members back up. The server may go "
       "on building the index: a later run will join that build or find it done."},
      {"a load balancer asked of a server",
       {commands},
       failure(ErrorKind::kLoadBalancer),
       cause::kNotLoadBalanced,
       "db1:27017 answered as a server, not as a load balancer, and DB_URI has loadBalanced=true. "
       "Remove loadBalanced=true from DB_URI, or name the load balancer's host there."},
      {"a server's own refusal: its words say it",
       {commands},
       failure(ErrorKind::kOther),
       cause::kDeadline,
       ""},
  };
  for (const Row& row : rows) {
    diagnosis::Explained e = diagnosis::explain(row.hosts, row.failure);
    EXPECT_EQ(e.name, row.code) << row.name;
    e.deadline = false;  // Its rendering has a test of its own.
    EXPECT_EQ(e.cause.empty() ? std::string{} : diagnosis::rendered(e),
              row.expected.empty() ? std::string{} : cause::named(row.code, row.expected))
        << row.name;
  }
}

TEST(DiagnosisTest, AServersRefusalNamesWhoRefusedWhatAndWhatItsCodeMeans) {
  HostSeen primary = answered("db1:27017", HostRole::kPrimary, "rs0");
  primary.commands = true;
  struct Row {
    const char* name;
    std::vector<HostSeen> hosts;
    long long code;
    bool writeConcern;
    cause::Name cause;
    std::string expected;
  };
  const std::string refused =
      "db1:27017 refused createIndexes for TALVO.product_fund (index FUND_ID_1)";
  const std::vector<Row> rows{
      {"the key under another name",
       {primary},
       85,
       false,
       cause::kIndexConflict,
       refused +
           ": an index with the same key exists under another name or with other options. "
           "List the collection's indexes (getIndexes() in mongosh): drop or rename the other "
           "index, or ask whoever made it."},
      {"no right to create indexes",
       {primary},
       13,
       false,
       cause::kNoRight,
       refused +
           ": the user may not create indexes on that database. Give the user the "
           "createIndex action on it (the readWrite or dbAdmin role), or use a user that has it."},
      {"a primary that stepped down",
       {primary},
       10107,
       false,
       cause::kNotPrimary,
       refused + ": it is no longer the primary: the set elected another, or is electing one. Run "
                 "the tool again once the set has a primary: the indexes already made stay."},
      {"a code that adds nothing: the server's words say it",
       {primary},
       12345,
       false,
       cause::kServerRefused,
       refused + "."},
      {"not the primary, after it answered as one",
       {primary},
       13435,
       false,
       cause::kNotPrimary,
       refused + ": it is no longer the primary: the set elected another, or is electing one. Run "
                 "the tool again once the set has a primary: the indexes already made stay."},
      {"no code", {primary}, 0, false, cause::kServerRefused, refused + "."},
      {"no host seen taking commands",
       {host("db1:27017")},
       85,
       false,
       cause::kIndexConflict,
       "the server refused createIndexes for TALVO.product_fund (index FUND_ID_1): an index with "
       "the same key exists under another name or with other options. List the collection's "
       "indexes (getIndexes() in mongosh): drop or rename the other index, or ask whoever made "
       "it."},
      {"a login refused at the first command",
       {primary},
       18,
       false,
       cause::kAuthentication,
       "authentication refused for user \"svc\" (mechanism PLAIN, authSource $external) at "
       "db1:27017. Check the user name and password in DB_URI, and that the user exists for that "
       "mechanism and authSource."},
      {"a write concern that timed out",
       {primary},
       64,
       true,
       cause::kWriteConcernTimeout,
       "db1:27017 made the index FUND_ID_1 on TALVO.product_fund, but the write concern failed: "
       "the members that w= asks for did not confirm it within wtimeoutMS. Check that those "
       "members are up and not lagging, or the w and wtimeoutMS options in DB_URI; a later run "
       "finds the index made."},
      {"a write concern the set cannot meet",
       {primary},
       100,
       true,
       cause::kWriteConcernUnmet,
       "db1:27017 made the index FUND_ID_1 on TALVO.product_fund, but the write concern failed: "
       "w= asks for more members than the set has, or a tag set it does not define. Correct the "
       "w option in DB_URI."},
      // The same number means another thing outside a write concern.
      {"85 in a write concern",
       {primary},
       85,
       true,
       cause::kServerRefused,
       "db1:27017 made the index FUND_ID_1 on TALVO.product_fund, but the write concern failed."},
  };
  const auto said = [](const diagnosis::Explained& e) { return diagnosis::rendered(e); };
  for (const Row& row : rows) {
    Failure f = failure(ErrorKind::kOther);
    f.deadline = false;  // A server's answer, not the deadline, ended the step.
    EXPECT_EQ(said(diagnosis::refusal(row.hosts, f, row.code, row.writeConcern)),
              cause::named(row.cause, row.expected))
        << row.name;
  }
  // What the run saw and what the string asks tell the same codes apart.
  HostSeen secondary = answered("db1:27017", HostRole::kSecondary, "rs0");
  secondary.commands = true;
  Failure direct = failure(ErrorKind::kOther);
  direct.deadline = false;
  direct.directConnection = true;
  EXPECT_EQ(
      said(diagnosis::refusal({secondary}, direct, 10107, false)),
      "[E607] db1:27017 refused createIndexes for TALVO.product_fund (index FUND_ID_1): it "
      "answered "
      "as a secondary, and directConnection=true in DB_URI keeps the tool on that host. Remove "
      "directConnection=true from DB_URI, or name the primary there.");
  // Without directConnection a secondary can be the stepped-down primary.
  EXPECT_EQ(diagnosis::refusal({secondary}, failure(ErrorKind::kOther), 10107, false).name,
            cause::kNotPrimary);
  Failure anonymous = direct;
  anonymous.directConnection = false;
  anonymous.user.clear();
  EXPECT_EQ(said(diagnosis::refusal({primary}, anonymous, 13, false)),
            "[E605] " + refused +
                ": DB_URI names no user, and the server requires a login. Add the user name "
                "and password to DB_URI (for PLAIN, with "
                "authMechanism=PLAIN&authSource=%24external, as the guide shows).");
}

TEST(DiagnosisTest, EachPartIsRenderedOnceInItsPlace) {
  using diagnosis::Explained;
  const std::vector<std::pair<Explained, std::string>> rows{
      {{cause::kRefused, "db1:27017 could not be reached", "Check it", "No suitable servers found",
        true},
       "[E302] db1:27017 could not be reached. Check it. (deadline exceeded: No suitable servers "
       "found)"},
      {{cause::kRefused, "db1:27017 could not be reached", "", "words", false},
       "[E302] db1:27017 could not be reached. (words)"},
      {{cause::kServerRefused, "db1:27017 refused createIndexes", "", "", false},
       "[E618] db1:27017 refused createIndexes."},
      {{cause::kDeadline, "", "", "Timed out", true}, "[E701] deadline exceeded: Timed out"},
      {{cause::kDeadline, "", "", "", true}, "[E701] deadline exceeded"},
      {{cause::kDriverFailed, "", "", "boom", false}, "[E706] boom"},
  };
  for (const auto& [explained, line] : rows) EXPECT_EQ(diagnosis::rendered(explained), line);
}

}  // namespace
