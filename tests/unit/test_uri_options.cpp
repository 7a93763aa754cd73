#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/cause.h"
#include "core/handles.h"
#include "driver/driver_log.h"
#include "driver/uri_options.h"
#include "seam/driver_seam.h"

namespace {

constexpr std::string_view kSent = " Nothing was sent to any server.";

// What the check says of a string that the driver takes, or "" for none.
std::string said(const std::string& text) {
  DriverLog log;  // The driver warns of what it drops; kept off the test's output.
  bson_error_t error{};
  const mongo::UriPtr parsed{mongoc_uri_new_with_error(text.c_str(), &error)};
  EXPECT_TRUE(parsed) << text << ": " << error.message;
  if (!parsed) return "(unparsed)";
  const MaybeError refused = uri_options::check(text, parsed.get());
  return refused ? refused->message() : std::string{};
}

struct Case {
  std::string options;
  std::string says;  // Without kSent; "" when the string passes.
};

TEST(UriOptionsTest, EachOptionIsTakenOrRefusedInWordsOfItsOwn) {
  const Case cases[] = {
      // Misspelt: the closest of the driver's names.
      {"tsl=true", cause::named(cause::kNoSuchOption,
                                "tsl: no such option; did you mean tls? Correct it in DB_URI.")},
      {"authMechansim=PLAIN",
       cause::named(
           cause::kNoSuchOption,
           "authMechansim: no such option; did you mean authMechanism? Correct it in DB_URI.")},
      {"replcaSet=rs0",
       cause::named(cause::kNoSuchOption,
                    "replcaSet: no such option; did you mean replicaSet? Correct it in DB_URI.")},
      {"conectTimeoutMS=100", cause::named(cause::kNoSuchOption,
                                           "conectTimeoutMS: no such option; did you mean "
                                           "connectTimeoutMS? Correct it in DB_URI.")},
      {" tls=true", cause::named(cause::kNoSuchOption,
                                 " tls: no such option; did you mean tls? Correct it in DB_URI.")},
      // Nothing close, or too short to guess from.
      {"colour=red", cause::named(cause::kNoSuchOption,
                                  "colour: no such option. Correct or remove it in DB_URI.")},
      {"x=1",
       cause::named(cause::kNoSuchOption, "x: no such option. Correct or remove it in DB_URI.")},
      {"=1", cause::named(cause::kNoSuchOption,
                          "an option in DB_URI has no name before its '='. Correct it in DB_URI.")},
      // The first that fails is named.
      {"tls=true&colour=red&tsl=true",
       cause::named(cause::kNoSuchOption,
                    "colour: no such option. Correct or remove it in DB_URI.")},
      // Another driver's option that would change where or how securely.
      {"proxyHost=proxy.example&proxyPort=1080",
       cause::named(
           cause::kUnsupportedOption,
           "proxyHost: this tool does not support this option (it connects to the hosts directly, "
           "never through a proxy). Remove it from DB_URI.")},
      {"tlsCRLFile=/etc/crl.pem",
       cause::named(
           cause::kUnsupportedOption,
           "tlsCRLFile: this tool does not support this option (it cannot check the server's "
           "certificate against a revocation list file). Remove it from DB_URI.")},
      // Another driver's tuning, and names in any case, pass.
      {"uuidRepresentation=standard&maxConnecting=2&minPoolSize=1&timeoutMS=500", ""},
      {"TLS=false&AUTHSOURCE=admin&ReplicaSet=rs0", ""},
      // Values that the driver would drop.
      {"connectTimeoutMS=", cause::named(cause::kIgnoredValue,
                                         "connectTimeoutMS has no value; it takes a whole number "
                                         "of milliseconds. Correct it in DB_URI.")},
      {"tls=", cause::named(cause::kIgnoredValue,
                            "tls has no value; it takes true or false. Correct it in DB_URI.")},
      {"w=", cause::named(cause::kIgnoredValue,
                          "w has no value; it takes a number of members, majority, or the name of "
                          "a tag set. Correct it in DB_URI.")},
      {"compressors=snappy,zlib", cause::named(cause::kIgnoredValue,
                                               "compressors=snappy would be ignored; it takes zlib "
                                               "(a list with commas). Correct it in DB_URI.")},
      {"compressors=zlib", ""},
      {"enableOverloadRetargeting=maybe",
       cause::named(cause::kIgnoredValue,
                    "enableOverloadRetargeting=maybe would be ignored; it takes true or false. "
                    "Correct it in DB_URI.")},
      {"maxAdaptiveRetries=-2", cause::named(cause::kIgnoredValue,
                                             "maxAdaptiveRetries=-2 would be ignored; it takes a "
                                             "whole number, 0 or more. Correct it in DB_URI.")},
      {"localThresholdMS=-3",
       cause::named(cause::kIgnoredValue,
                    "localThresholdMS=-3 would be ignored; it takes a whole number of "
                    "milliseconds, 0 or more. Correct it in DB_URI.")},
      {"readPreference=secondary&maxStalenessSeconds=0",
       cause::named(cause::kIgnoredValue,
                    "maxStalenessSeconds=0 would be ignored; it takes -1 (no limit) or a whole "
                    "number of seconds, 90 or more. Correct it in DB_URI.")},
      // What the driver takes with a warning of its own is taken.
      {"tls=yes&sslAllowInvalidHostnames=false&canonicalizeHostname=true&readPreference=secondary&"
       "maxStalenessSeconds=-1",
       ""},
      // An operator's string with every kind of option.
      {"authMechanism=PLAIN&authSource=%24external&tls=true&tlsCAFile=/ca.pem&replicaSet=rs0&"
       "serverSelectionTimeoutMS=5000&connectTimeoutMS=2000&appName=ops&readPreference=primary&"
       "w=majority&wtimeoutMS=1000&journal=true&retryWrites=false&compressors=zlib&"
       "zlibCompressionLevel=6&heartbeatFrequencyMS=1000&maxPoolSize=5&socketTimeoutMS=1000&"
       "serverMonitoringMode=poll&readConcernLevel=majority&tlsAllowInvalidHostnames=false",
       ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.says.empty() ? "" : c.says + std::string{kSent};
    EXPECT_EQ(said("mongodb://svc:pw@db1:27017,db2/TALVO?" + c.options), expected) << c.options;
  }
}

TEST(UriOptionsTest, OptionsAreReadWhereTheDriverReadsThem) {
  struct Split {
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Split splits[] = {
      {"mongodb://u:p%40@h1,h2/db?appName=a%26b&replicaSet=rs",
       {{"appName", "a&b"}, {"replicaSet", "rs"}}},
      {"mongodb://h/db?", {}},
      {"mongodb://h/?tls=true&", {{"tls", "true"}}},
      {"mongodb+srv://cluster.example.net/?appName=x", {{"appName", "x"}}},
      // The user information ends at the first '@'; a later one is a value's.
      {"mongodb://u:p@h/?appName=a@b&w=1", {{"appName", "a@b"}, {"w", "1"}}},
  };
  for (const Split& s : splits) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const seam::OptionEntry& e : seam::optionEntries(s.text))
      got.emplace_back(e.name, e.value);
    EXPECT_EQ(got, s.entries) << s.text;
    // The driver reads the same: what the split calls appName is the driver's.
    const mongo::UriPtr uri{mongoc_uri_new(s.text.c_str())};
    ASSERT_TRUE(uri) << s.text;
    const char* appName = mongoc_uri_get_appname(uri.get());
    std::string splitAppName;
    for (const auto& [name, value] : got) {
      if (name == "appName") splitAppName = value;
    }
    EXPECT_EQ(appName == nullptr ? "" : appName, splitAppName) << s.text;
  }
}

// The tables against the driver: each of its options is one that it
// honors and that a misspelling can be led back to; no other driver's is.
TEST(UriOptionsTest, TheTablesMatchTheDriver) {
  const char* const ours[] = {MONGOC_URI_APPNAME,
                              MONGOC_URI_AUTHMECHANISM,
                              MONGOC_URI_AUTHMECHANISMPROPERTIES,
                              MONGOC_URI_AUTHSOURCE,
                              MONGOC_URI_CONNECTTIMEOUTMS,
                              MONGOC_URI_COMPRESSORS,
                              MONGOC_URI_DIRECTCONNECTION,
                              MONGOC_URI_HEARTBEATFREQUENCYMS,
                              MONGOC_URI_JOURNAL,
                              MONGOC_URI_LOADBALANCED,
                              MONGOC_URI_LOCALTHRESHOLDMS,
                              MONGOC_URI_MAXPOOLSIZE,
                              MONGOC_URI_MAXSTALENESSSECONDS,
                              MONGOC_URI_READCONCERNLEVEL,
                              MONGOC_URI_READPREFERENCE,
                              MONGOC_URI_READPREFERENCETAGS,
                              MONGOC_URI_REPLICASET,
                              MONGOC_URI_RETRYREADS,
                              MONGOC_URI_RETRYWRITES,
                              MONGOC_URI_MAXADAPTIVERETRIES,
                              MONGOC_URI_ENABLEOVERLOADRETARGETING,
                              MONGOC_URI_SAFE,
                              MONGOC_URI_SERVERMONITORINGMODE,
                              MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                              MONGOC_URI_SERVERSELECTIONTRYONCE,
                              MONGOC_URI_SOCKETCHECKINTERVALMS,
                              MONGOC_URI_SOCKETTIMEOUTMS,
                              MONGOC_URI_SRVSERVICENAME,
                              MONGOC_URI_SRVMAXHOSTS,
                              MONGOC_URI_TLS,
                              MONGOC_URI_TLSCERTIFICATEKEYFILE,
                              MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD,
                              MONGOC_URI_TLSCAFILE,
                              MONGOC_URI_TLSALLOWINVALIDCERTIFICATES,
                              MONGOC_URI_TLSALLOWINVALIDHOSTNAMES,
                              MONGOC_URI_TLSINSECURE,
                              MONGOC_URI_TLSDISABLECERTIFICATEREVOCATIONCHECK,
                              MONGOC_URI_TLSDISABLEOCSPENDPOINTCHECK,
                              MONGOC_URI_W,
                              MONGOC_URI_WAITQUEUETIMEOUTMS,
                              MONGOC_URI_WTIMEOUTMS,
                              MONGOC_URI_ZLIBCOMPRESSIONLEVEL};
  const char* const older[] = {MONGOC_URI_CANONICALIZEHOSTNAME,
                               MONGOC_URI_GSSAPISERVICENAME,
                               MONGOC_URI_SSL,
                               MONGOC_URI_SSLCLIENTCERTIFICATEKEYFILE,
                               MONGOC_URI_SSLCLIENTCERTIFICATEKEYPASSWORD,
                               MONGOC_URI_SSLCERTIFICATEAUTHORITYFILE,
                               MONGOC_URI_SSLALLOWINVALIDCERTIFICATES,
                               MONGOC_URI_SSLALLOWINVALIDHOSTNAMES};
  DriverLog log;
  for (const char* name : ours) {
    EXPECT_TRUE(seam::honorsOption(name)) << name;
    std::string suggested{uri_options::closest(name)};
    for (char& c : suggested) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(suggested, name) << "the table spells no option " << name;
  }
  for (const char* name : older) EXPECT_TRUE(seam::honorsOption(name)) << name;
  for (const uri_options::Foreign& other : uri_options::foreignOptions()) {
    std::string name{other.name};
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(seam::honorsOption(name)) << name;
  }
  // Why the check is there: the driver takes a misspelt option in silence.
  const mongo::UriPtr misspelt{mongoc_uri_new("mongodb://h/?tsl=true")};
  ASSERT_TRUE(misspelt);
  EXPECT_FALSE(mongoc_uri_get_tls(misspelt.get()));
}

}  // namespace
