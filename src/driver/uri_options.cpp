#include "driver/uri_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/escapes.h"
#include "core/handles.h"
#include "driver/driver_error.h"
#include "seam/driver_seam.h"

namespace uri_options {

namespace {

/// One of the driver's own options, as its documentation spells it.
struct Known {
  std::string_view name;
  std::string_view storedAs = {};  // The newer name that the driver keeps it under, if any.
  bool old = false;                // An older name, never suggested.
};

// libmongoc 2.5's options (mongoc-uri.h's MONGOC_URI_*), in the order that a
// tie between two close names is settled by: the common ones first.
constexpr std::array kDriverOptions{
    Known{"tls"},
    Known{"authMechanism"},
    Known{"authSource"},
    Known{"replicaSet"},
    Known{"tlsCAFile"},
    Known{"tlsCertificateKeyFile"},
    Known{"tlsCertificateKeyFilePassword"},
    Known{"tlsAllowInvalidCertificates"},
    Known{"tlsAllowInvalidHostnames"},
    Known{"tlsInsecure"},
    Known{"tlsDisableCertificateRevocationCheck"},
    Known{"tlsDisableOCSPEndpointCheck"},
    Known{"authMechanismProperties"},
    Known{"appName"},
    Known{"connectTimeoutMS"},
    Known{"socketTimeoutMS"},
    Known{"serverSelectionTimeoutMS"},
    Known{"serverSelectionTryOnce"},
    Known{"heartbeatFrequencyMS"},
    Known{"socketCheckIntervalMS"},
    Known{"serverMonitoringMode"},
    Known{"directConnection"},
    Known{"loadBalanced"},
    Known{"localThresholdMS"},
    Known{"maxPoolSize"},
    Known{"waitQueueTimeoutMS"},
    Known{"readPreference"},
    Known{"readPreferenceTags"},
    Known{"maxStalenessSeconds"},
    Known{"readConcernLevel"},
    Known{"w"},
    Known{"wTimeoutMS"},
    Known{"journal"},
    Known{"retryReads"},
    Known{"retryWrites"},
    Known{"maxAdaptiveRetries"},
    Known{"enableOverloadRetargeting"},
    Known{"compressors"},
    Known{"zlibCompressionLevel"},
    Known{"srvServiceName"},
    Known{"srvMaxHosts"},
    Known{"safe"},
    Known{"canonicalizeHostname", {}, true},
    Known{"gssapiServiceName", {}, true},
    Known{"ssl", "tls", true},
    Known{"sslClientCertificateKeyFile", "tlsCertificateKeyFile", true},
    Known{"sslClientCertificateKeyPassword", "tlsCertificateKeyFilePassword", true},
    Known{"sslCertificateAuthorityFile", "tlsCAFile", true},
    Known{"sslAllowInvalidCertificates", "tlsAllowInvalidCertificates", true},
    Known{"sslAllowInvalidHostnames", "tlsAllowInvalidHostnames", true},
};

constexpr std::string_view kProxy = "it connects to the hosts directly, never through a proxy";
constexpr std::string_view kOtherTls =
    "another driver's TLS setting: write it with the tls options, such as tlsCAFile or "
    "tlsCertificateKeyFile";
constexpr std::string_view kPool = "another driver's pool tuning: a run opens a connection or two";

// Options that MongoDB's other drivers define, in their shared table of URI
// options or on their own, and that libmongoc does not honor. A string may
// come from another program's settings: what only tunes that program passes,
// what would change where or how securely the tool connects stops the run.
constexpr std::array kForeign{
    Foreign{"proxyHost", OtherDriver::kRefused, kProxy},
    Foreign{"proxyPort", OtherDriver::kRefused, kProxy},
    Foreign{"proxyUsername", OtherDriver::kRefused, kProxy},
    Foreign{"proxyPassword", OtherDriver::kRefused, kProxy},
    Foreign{"tlsCRLFile", OtherDriver::kRefused,
            "it cannot check the server's certificate against a revocation list file"},
    Foreign{"connect", OtherDriver::kRefused,
            "it says where to connect: write directConnection=true or replicaSet=NAME instead"},
    Foreign{"sslVerifyCertificate", OtherDriver::kRefused, kOtherTls},
    Foreign{"sslInvalidHostNameAllowed", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_cert_reqs", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_ca_certs", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_certfile", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_keyfile", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_pem_passphrase", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_match_hostname", OtherDriver::kRefused, kOtherTls},
    Foreign{"ssl_crlfile", OtherDriver::kRefused, kOtherTls},
    Foreign{
        "timeoutMS", OtherDriver::kPassed,
        "another driver's limit for each operation: the run has a 10-second deadline of its own"},
    Foreign{"uuidRepresentation", OtherDriver::kPassed,
            "how another driver encodes UUIDs: the tool sends none"},
    Foreign{"maxConnecting", OtherDriver::kPassed, kPool},
    Foreign{"minPoolSize", OtherDriver::kPassed, kPool},
    Foreign{"maxIdleTimeMS", OtherDriver::kPassed, kPool},
    Foreign{"waitQueueMultiple", OtherDriver::kPassed, kPool},
    Foreign{"keepAlive", OtherDriver::kPassed, "the Node.js driver's socket tuning"},
    Foreign{"keepAliveInitialDelay", OtherDriver::kPassed, "the Node.js driver's socket tuning"},
    Foreign{"socketKeepAlive", OtherDriver::kPassed, "the Node.js driver's socket tuning"},
};

bool sameName(std::string_view a, std::string_view b) { return asciiLowered(a) == asciiLowered(b); }

const Known* known(std::string_view name) {
  for (const Known& option : kDriverOptions) {
    if (sameName(option.name, name)) return &option;
  }
  return nullptr;
}

// Edits that turn one name into the other: a letter added, dropped,
// changed, or two neighbours swapped ("tsl").
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What an option that the driver types as a number or a flag takes.
std::string takes(std::string_view name) {
  const std::string lower = asciiLowered(name);
  if (mongoc_uri_option_is_bool(lower.c_str())) return "true or false";
  if (lower == MONGOC_URI_MAXADAPTIVERETRIES) return "a whole number, 0 or more";
  if (lower.ends_with("ms")) return "a whole number of milliseconds";
  if (lower == MONGOC_URI_MAXSTALENESSSECONDS)
    return "-1 (no limit) or a whole number of seconds, 90 or more";
  return "a whole number";
}

// The compressors that this build of the driver has, as it reads them.
std::string builtCompressors() {
  bson_error_t error{};
  const mongo::UriPtr all{
      mongoc_uri_new_with_error("mongodb://localhost/?compressors=snappy,zlib,zstd", &error)};
  std::string names;
  bson_iter_t it;
  if (all && bson_iter_init(&it, mongoc_uri_get_compressors(all.get()))) {
    while (bson_iter_next(&it))
      names += (names.empty() ? "" : ", ") + std::string{bson_iter_key(&it)};
  }
  return names.empty() ? "none" : names;
}

Error ignoredValue(const seam::OptionEntry& entry, std::string_view value,
                   const std::string& takes) {
  return refusedBeforeSending(cause::kIgnoredValue, entry.name + "=" + std::string{value} +
                                                        " would be ignored; it takes " + takes +
                                                        ". Correct it in DB_URI.");
}

// A value of a known option that the driver would drop, or none.
MaybeError droppedValue(const seam::OptionEntry& entry, const Known& option,
                        const mongoc_uri_t* parsed) {
  const std::string lower = asciiLowered(option.name);
  const std::string canonical =
      asciiLowered(option.storedAs.empty() ? option.name : option.storedAs);
  const bool typed = mongoc_uri_option_is_int32(lower.c_str()) ||
                     mongoc_uri_option_is_int64(lower.c_str()) ||
                     mongoc_uri_option_is_bool(lower.c_str());
  if (entry.value.empty() && (typed || lower == MONGOC_URI_W)) {
    const std::string what =
        lower == MONGOC_URI_W
            ? std::string{"a number of members, majority, or the name of a tag set"}
            : takes(option.name);
    return refusedBeforeSending(cause::kIgnoredValue, entry.name + " has no value; it takes " +
                                                          what + ". Correct it in DB_URI.");
  }
  if (typed && !mongoc_uri_has_option(parsed, canonical.c_str())) {
    return ignoredValue(entry, entry.value, takes(option.name));
  }
  if (lower == MONGOC_URI_LOCALTHRESHOLDMS && entry.value.starts_with('-')) {
    return ignoredValue(entry, entry.value, "a whole number of milliseconds, 0 or more");
  }
  if (lower == MONGOC_URI_MAXSTALENESSSECONDS &&
      (entry.value == "0" || (entry.value.starts_with('-') && entry.value != "-1"))) {
    return ignoredValue(entry, entry.value, takes(option.name));
  }
  if (lower == MONGOC_URI_COMPRESSORS) {
    std::string_view remain = entry.value;
    while (!remain.empty()) {
      const std::size_t comma = std::min(remain.find(','), remain.size());
      const std::string_view name = remain.substr(0, comma);
      bson_iter_t it;
      if (!bson_iter_init_find_case(&it, mongoc_uri_get_compressors(parsed),
                                    std::string{name}.c_str())) {
        return ignoredValue(entry, name, builtCompressors() + " (a list with commas)");
      }
      remain.remove_prefix(std::min(comma + 1, remain.size()));
    }
  }
  return std::nullopt;
}

const Foreign* foreign(std::string_view name) {
  for (const Foreign& option : kForeign) {
    if (sameName(option.name, name)) return &option;
  }
  return nullptr;
}

}  // namespace

std::span<const Foreign> foreignOptions() { return kForeign; }

std::string_view closest(std::string_view name) {
  const std::string lower = asciiLowered(name);
  // Close enough to be a slip of the hand, not another word: one edit in a
  // short name, up to three in a long one.
  const std::size_t most =
      std::min<std::size_t>(lower.size() <= 4   ? 1
                            : lower.size() <= 8 ? 2
                                                : 3,
                            lower.size() - std::min<std::size_t>(lower.size(), 1));
  std::string_view best;
  std::size_t bestDistance = most + 1;
  for (const Known& option : kDriverOptions) {
    if (option.old) continue;  // Suggest today's name.
    const std::size_t d = distance(lower, asciiLowered(option.name));
    if (d < bestDistance) {
      best = option.name;
      bestDistance = d;
    }
  }
  return best;
}

MaybeError check(std::string_view text, const mongoc_uri_t* parsed) {
  for (const seam::OptionEntry& entry : seam::optionEntries(text)) {
    if (seam::honorsOption(asciiLowered(entry.name))) {
      const Known* option = known(entry.name);
      const Known fallback{entry.name};
      if (MaybeError dropped = droppedValue(entry, option ? *option : fallback, parsed)) {
        return dropped;
      }
      continue;
    }
    if (const Foreign* other = foreign(entry.name)) {
      if (other->verdict == OtherDriver::kPassed) continue;
      return refusedBeforeSending(cause::kUnsupportedOption,
                                  entry.name + ": this tool does not support this option (" +
                                      std::string{other->reason} + "). Remove it from DB_URI.");
    }
    if (entry.name.empty()) {
      return refusedBeforeSending(
          cause::kNoSuchOption,
          "an option in DB_URI has no name before its '='. Correct it in DB_URI.");
    }
    const std::string_view suggestion = closest(entry.name);
    if (suggestion.empty()) {
      return refusedBeforeSending(cause::kNoSuchOption,
                                  entry.name + ": no such option. Correct or remove it in DB_URI.");
    }
    return refusedBeforeSending(cause::kNoSuchOption,
                                entry.name + ": no such option; did you mean " +
                                    std::string{suggestion} + "? Correct it in DB_URI.");
  }
  return std::nullopt;
}

}  // namespace uri_options
