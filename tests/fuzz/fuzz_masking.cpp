// Coverage-guided fuzzing of the masker and the scrubber (libFuzzer), fed
// with what the driver really says about each connection string.
//
// An input is a connection string with its secrets each between the bytes
// \x01 and \x02, e.g. "mongodb://u:\x01Xq7\x02@h/?proxyPassword=\x01Zv9\x02".
// A marked stretch is a secret where it stands in a password's place or in
// the value of a secret option (see passwordPlace, optionPlace and
// propertyPlace); anywhere else it is ordinary text. Besides libFuzzer's own
// changes, the mutator writes secret options into inputs: these names in
// mixed case, percent-encoded, after any separator, repeated. Oracles:
//  1. No run of four bytes of a secret (as written or percent-decoded, as a
//     log line shows those, in any case) appears in the log line of masked()
//     or of scrub() of any driver message, as shown or percent-decoded,
//     unless masked() shows it anyway. Nor does any run of three bytes made
//     of letters, digits and non-ASCII bytes with one of q, z, j or a
//     non-ASCII byte among them, and that the rest of the string does not
//     hold. Runs of three that stand in the driver's own texts are left out,
//     so a run found is a trace of a secret, not a word of the driver's.
//  2. Every log line made of them is one line of valid UTF-8 with no control
//     character but its line end.
//  3. A "mongodb://" string with its scheme out of place (a blank before it,
//     or "mongodb:/") shows no such run of the string that the string itself
//     hides: a doubtful string is masked no less than its well-formed twin.
// A string that the driver reads as valid with another password than the
// marked one is read as written: oracle 1 then has no password to look for.
//
// Why this file says where a secret may stand (passwordPlace, optionPlace,
// propertyPlace) rather than knowing its secrets by construction: libFuzzer
// changes an input's bytes anywhere, and the strings that matter are those
// whose parts hold the separators (an unescaped '@', ':' or '/' in a
// password, a forgotten '@', an option after a ';'), where the masker reads
// the widest way. Built from parts, such a string no longer has the parts
// it was built from: a mark moved into a host name or an ordinary option's
// value is no secret, and an oracle that took it for one would report the
// masker for showing what it must show. So the oracle reads the places a
// person means a secret to stand, in fewer rules than the masker (no widest
// reading, no doubt: it asks the driver where the driver reads the string),
// and what must be kept in step with src/core/connection_string.cpp is the list
// of secret places (options whose name ends in "password", the TOKEN,
// SECRET and PASSWORD properties), not its reading.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection_string.h"
#include "core/escapes.h"
#include "core/log.h"

namespace {

std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}

void capture(mongoc_log_level_t, const char*, const char* message, void*) {
  if (message != nullptr) captured().emplace_back(message);
}

std::string lower(std::string_view text) {
  std::string out{text};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Escapes decoded byte by byte, as the driver decodes each part of a
// string (a host, an option value before it splits it); a broken one stays
// as written.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string pair{text.substr(i + 1, 2)};
    if (text[i] == '%' && pair.size() == 2 && std::isxdigit(static_cast<unsigned char>(pair[0])) &&
        std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      out += static_cast<char>(std::stoi(pair, nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Percent-decoded as the driver decodes; as written where it would not.
std::string decoded(std::string_view text) {
  char* out = mongoc_uri_unescape(std::string{text}.c_str());
  if (out == nullptr) return std::string{text};
  std::string result{out};
  bson_free(out);
  return result;
}

// A run of letters, digits and non-ASCII bytes, with a rare one among them:
// punctuation, blanks and common letters stand next to public text in the
// driver's own words too.
bool telling(std::string_view run) {
  bool rare = false;
  for (char c : run) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) return false;
    rare = rare || c == 'q' || c == 'z' || c == 'j' || u >= 0x80;
  }
  return rare;
}

// The driver's own words: every run of three bytes in the texts of its
// libraries. Such a run ("req" of "required") may come from a message
// template rather than from the password.
std::vector<bool>& driverRuns() {
  static std::vector<bool> runs(1 << 24);
  return runs;
}

std::size_t runIndex(std::string_view run) {
  return static_cast<std::size_t>(static_cast<unsigned char>(run[0])) << 16 |
         static_cast<std::size_t>(static_cast<unsigned char>(run[1])) << 8 |
         static_cast<unsigned char>(run[2]);
}

// The driver is linked in statically: its texts are read from its archives,
// which the build names.
bool readDriverRuns() {
  for (const char* path : {MONGOC_ARCHIVE, BSON_ARCHIVE}) {
    std::ifstream file{path, std::ios::binary};
    if (!file) return false;
    std::string word;
    for (char c; file.get(c);) {
      if (c >= 0x20 && c < 0x7F) {
        word += c;
        continue;
      }
      const std::string folded = lower(word);
      for (std::size_t i = 0; word.size() >= 4 && i + 3 <= folded.size(); ++i) {
        driverRuns()[runIndex(std::string_view{folded}.substr(i, 3))] = true;
      }
      word.clear();
    }
  }
  return true;
}

struct Case {
  std::string text;
  std::vector<std::string> runs;  // Lower-case traces of the secrets to look for.
  // Every four bytes in a row of a secret, lower-case, as written and
  // percent-decoded, and as a log line shows those, sorted; and what the
  // masked string shows anyway (the one place such a run may stand).
  std::vector<std::string> windows;
  std::string shownAnyway;
};

[[noreturn]] void fail(const Case& c, const char* what, std::string_view shown) {
  std::fprintf(stderr, "\n%s\n  string: %s\n  shown:  %.*s\n", what, c.text.c_str(),
               static_cast<int>(shown.size()), shown.data());
  std::abort();
}

// `text` as a log line shows it: control characters escaped.
std::string logged(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) i += appendShown(text, i, out);
  return out;
}

// Runs of four: none of a secret, wherever it stands, in the line as shown
// and percent-decoded, unless the masked string shows it anyway.
void checkWindows(const Case& c, std::string_view piece, std::string_view shown) {
  for (const std::string& view : {lower(piece), lower(unescaped(piece))}) {
    for (std::size_t i = 0; i + 4 <= view.size(); ++i) {
      const std::string_view window = std::string_view{view}.substr(i, 4);
      if (std::binary_search(c.windows.begin(), c.windows.end(), window) &&
          c.shownAnyway.find(window) == std::string::npos) {
        fail(c, ("run of four \"" + std::string{window} + "\" shown").c_str(), shown);
      }
    }
  }
}

void checkShown(const Case& c, std::string_view shown, std::string_view lead = {}) {
  const std::tm noon{0, 0, 12, 1, 0, 126, 0, 0, 0, 0, nullptr};
  const std::string line = formatLogLine(noon, std::string{lead} + std::string{shown});
  // The mask itself is no trace, nor part of one.
  const std::string folded = lower(shown);
  const std::string foldedShown = lower(logged(shown));
  for (std::size_t from = 0; from <= foldedShown.size();) {
    const std::size_t mask = std::min(foldedShown.find(kPasswordMask, from), foldedShown.size());
    checkWindows(c, std::string_view{foldedShown}.substr(from, mask - from), line);
    from = mask + kPasswordMask.size();
  }
  std::size_t from = 0;
  while (from <= folded.size()) {
    const std::size_t mask = std::min(folded.find(kPasswordMask, from), folded.size());
    const std::string_view piece = std::string_view{folded}.substr(from, mask - from);
    for (const std::string& run : c.runs) {
      if (piece.find(run) != std::string_view::npos) {
        fail(c, ("trace \"" + run + "\" shown").c_str(), shown);
      }
    }
    from = mask + kPasswordMask.size();
  }
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7F) fail(c, "control character in a log line", line);
  }
  if (line.back() != '\n') fail(c, "log line without its line end", line);
  if (!bson_utf8_validate(line.data(), line.size(), false)) fail(c, "invalid UTF-8", line);
  // C1 controls and the Unicode line separators.
  for (std::string_view bad :
       {"\xc2\x80", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    if (line.find(bad) != std::string::npos) fail(c, "line separator in a log line", line);
  }
}

// Loopback ports that nothing listens on: the scan fails at once, and no
// test server running beside the fuzzer sees a connection.
bool refusedLoopbackOnly(const mongoc_uri_t* uri) {
  const mongoc_host_list_t* hosts = mongoc_uri_get_hosts(uri);
  if (hosts == nullptr || mongoc_uri_get_srv_hostname(uri) != nullptr) return false;
  for (const mongoc_host_list_t* h = hosts; h != nullptr; h = h->next) {
    const std::string_view host = h->host;
    if ((host != "127.0.0.1" && host != "localhost" && host != "::1") || h->port == 0 ||
        h->port > 9) {
      return false;
    }
  }
  return true;
}

// What the driver says about the string: its parse error and warnings, and
// the host pieces that server selection and the SRV look-up quote. Names
// are not resolved here (that would wait on DNS): their messages are formed
// the way the driver forms them.
struct DriverView {
  std::vector<std::string> messages;
  bool valid = false;    // Parsed, with no '@' in a host name.
  std::string password;  // As the driver read it, when valid.
};

// The driver keeps an error message in 504 bytes.
std::string asError(std::string message) {
  if (message.size() > 503) message.resize(503);
  return message;
}

DriverView driverView(const std::string& text) {
  DriverView view;
  std::vector<std::string>& messages = view.messages;
  captured().clear();
  bson_error_t error{};
  mongoc_uri_t* uri = mongoc_uri_new_with_error(text.c_str(), &error);
  if (uri == nullptr) {
    messages.emplace_back(error.message);
  } else {
    if (const char* p = mongoc_uri_get_password(uri)) view.password = p;
    view.valid = true;
    if (const char* service = mongoc_uri_get_srv_hostname(uri)) {
      messages.push_back(asError(std::string{"Failed to look up SRV record \"_mongodb._tcp."} +
                                 service + "\": The specified host is unknown."));
    }
    std::string selection = "No suitable servers found (`serverSelectionTryOnce` set):";
    for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h != nullptr; h = h->next) {
      if (std::string_view{h->host}.find('@') != std::string_view::npos) view.valid = false;
      selection += std::string{" [Failed to resolve '"} + h->host + "'] [connection refused " +
                   "calling hello on '" + h->host_and_port + "']";
    }
    messages.push_back(asError(selection));
    if (refusedLoopbackOnly(uri)) {
      mongoc_uri_set_option_as_bool(uri, MONGOC_URI_SERVERSELECTIONTRYONCE, true);
      mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 200);
      if (mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri, &error)) {
        if (mongoc_server_description_t* sd =
                mongoc_client_select_server(client, true, nullptr, &error)) {
          mongoc_server_description_destroy(sd);
        } else {
          messages.emplace_back(error.message);
        }
        mongoc_client_destroy(client);
      } else {
        messages.emplace_back(error.message);
      }
    }
    mongoc_uri_destroy(uri);
  }
  for (std::string& line : captured()) messages.push_back(std::move(line));
  captured().clear();
  return view;
}

// Four dotted numbers, or an IPv6 literal in brackets.
bool ipAddress(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
           std::string_view::npos;
  }
  return std::count(host.begin(), host.end(), '.') == 3 &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// A password follows the ':' of user information that holds no '@', '/'
// or '?', after a scheme, mistyped or not. MongoDB's schemes in any case
// are schemes, not user names. After an IP address with no '@' to follow,
// the ':' starts a port instead, and one that reads as typed text
// (printable ASCII up to the next ',' or '/') is shown as a mistyped one.
bool passwordPlace(std::string_view prefix, std::string_view after) {
  if (!prefix.ends_with(':')) return false;
  for (std::string_view scheme : {"mongodb:", "mongodb+srv:", "mongo:", "mongo+srv:"}) {
    if (lower(prefix) == scheme && after.starts_with('/')) return false;
  }
  std::string_view rest = prefix;
  const std::size_t colon = prefix.find(':');
  const std::size_t slashes = prefix.find_first_not_of('/', colon + 1);
  const bool scheme = slashes != std::string_view::npos && slashes > colon + 1 &&
                      prefix.substr(0, colon).find_first_not_of(
                          "abcdefghijklmnopqrstuvwxyz"
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == std::string_view::npos;
  if (scheme) rest = prefix.substr(slashes);
  if (rest.find_first_of("@/?") != std::string_view::npos) return false;
  const std::string_view userInfo = rest.substr(0, rest.size() - 1);
  const std::string_view host = userInfo.substr(userInfo.rfind(',') + 1);
  if (ipAddress(host) && after.find('@') == std::string_view::npos) {
    const std::string_view port = after.substr(0, after.find_first_of(",/"));
    return !std::all_of(port.begin(), port.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  }
  return true;
}

// Where the driver's options start in a string that it reads: after "://"
// the authority runs from the first '@' (if any) to a '/' or '?', and the
// options follow the first '?' after that.
std::size_t driverOptions(std::string_view text) {
  const std::size_t authority = text.find("://") + 3;
  const std::string_view rest = text.substr(authority);
  const std::size_t at = rest.find('@');
  const std::size_t query =
      rest.find('?', rest.find_first_of("/?", at == std::string_view::npos ? 0 : at));
  return query == std::string_view::npos ? query : authority + query;
}

// The option that `prefix` ends in, from the last '?', '&' or ';' at or
// after `options` (where options start) on; empty when there is none.
std::string_view lastOption(std::string_view prefix, std::size_t options) {
  const std::size_t start = prefix.find_last_of("?&;");
  if (start == std::string_view::npos || options == std::string_view::npos || start < options) {
    return {};
  }
  return prefix.substr(start + 1);
}

// The name of `option` up to its first '=', as written or percent-encoded,
// percent-decoded and lower-cased, and where its value starts; npos when it
// has no '='.
std::pair<std::string, std::size_t> nameOf(std::string_view option) {
  const std::string folded = lower(option);
  const std::size_t equals = std::min(folded.find('='), folded.find("%3d"));
  if (equals == std::string::npos) return {"", equals};
  return {lower(unescaped(option.substr(0, equals))), equals + (option[equals] == '=' ? 1 : 3)};
}

// A secret option's value follows its name and '=': a name that ends in
// "password", in any case, percent-decoded.
bool optionPlace(std::string_view prefix, std::size_t options) {
  const std::string_view option = lastOption(prefix, options);
  const auto [name, value] = nameOf(option);
  return value == option.size() && name.ends_with("password");
}

// In authMechanismProperties (percent-decoded, then split on ',' and the
// first ':' of each property), the value of a property whose name holds
// TOKEN, SECRET or PASSWORD.
bool propertyPlace(std::string_view prefix, std::size_t options) {
  const std::string_view option = lastOption(prefix, options);
  const auto [name, value] = nameOf(option);
  if (value == std::string::npos || name != "authmechanismproperties") return false;
  const std::string properties = unescaped(option.substr(value));
  if (!properties.ends_with(':')) return false;
  const std::string property = lower(properties.substr(properties.rfind(',') + 1));
  return std::count(property.begin(), property.end(), ':') == 1 &&
         (property.find("token") != std::string::npos ||
          property.find("secret") != std::string::npos ||
          property.find("password") != std::string::npos);
}

void checkTwins(const Case& c, const ConnectionString& uri) {
  constexpr std::string_view scheme = "mongodb://";
  if (!c.text.starts_with(scheme)) return;
  const std::string folded = lower(c.text);
  const std::string hidden = lower(uri.masked());
  std::vector<std::string> twins{" " + c.text};
  // With a '/' after the scheme it would be well-formed again.
  if (c.text[scheme.size()] != '/') twins.push_back("mongodb:/" + c.text.substr(scheme.size()));
  for (const std::string& doubtful : twins) {
    const std::string shown = ConnectionString{doubtful}.masked();
    const std::string foldedShown = lower(shown);
    for (std::size_t i = 0; i + 3 <= folded.size(); ++i) {
      const std::string_view run = std::string_view{folded}.substr(i, 3);
      if (telling(run) && hidden.find(run) == std::string::npos &&
          foldedShown.find(run) != std::string::npos) {
        fail(c, ("twin shows \"" + std::string{run} + "\"").c_str(), shown);
      }
    }
  }
}

void addRuns(std::string_view secret, std::string_view elsewhere, std::vector<std::string>& out) {
  const std::string form = lower(secret);
  for (std::size_t i = 0; i + 3 <= form.size(); ++i) {
    const std::string run = form.substr(i, 3);
    if (telling(run) && elsewhere.find(run) == std::string_view::npos &&
        !driverRuns()[runIndex(run)]) {
      out.push_back(run);
    }
  }
}

struct Stretch {
  std::size_t begin;
  std::size_t end;
};

// The string without its marks: a \x01 opens a marked stretch and the next
// \x02 closes it; any other such byte is the string's own.
std::string unmarked(std::string_view input, std::vector<Stretch>& marks) {
  std::string text;
  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\x01' && open == std::string::npos) {
      open = text.size();
    } else if (input[i] == '\x02' && open != std::string::npos) {
      marks.push_back({open, text.size()});
      open = std::string::npos;
    } else {
      text += input[i];
    }
  }
  // Never closed: the string's own byte after all.
  if (open != std::string::npos) text.insert(open, 1, '\x01');
  return text;
}

// Secret options as a person may write them, in mixed case, with letters
// or separators percent-encoded, after any separator, now and then twice.
std::string secretOption(std::minstd_rand& rng) {
  static constexpr std::string_view kNames[] = {"tlsCertificateKeyFilePassword",
                                                "sslClientCertificateKeyPassword", "proxyPassword",
                                                "kmsPassword", "authMechanismProperties"};
  static constexpr std::string_view kProperties[] = {"AWS_SESSION_TOKEN", "CLIENT_SECRET",
                                                     "KEY_PASSWORD"};
  const auto chance = [&rng](unsigned n) { return rng() % n == 0; };
  const auto written = [&](std::string_view word) {
    std::string out;
    for (char c : word) {
      if (std::isalpha(static_cast<unsigned char>(c)) && chance(3)) c ^= 0x20;
      if (chance(12)) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        out += escape;
      } else {
        out += c;
      }
    }
    return out;
  };
  // Every run of three holds a q, z or j.
  std::string value;
  for (int i = 0, n = 3 + static_cast<int>(rng() % 6); i < n; ++i) {
    const std::string_view letters = i % 2 == 0 ? "qzjQZJ" : "qzjQZJ0123456789";
    value += letters[rng() % letters.size()];
  }
  const std::string_view name = kNames[rng() % std::size(kNames)];
  std::string option{"?&;"[rng() % 3]};
  option += written(name) + (chance(4) ? "%3D" : "=");
  if (name == "authMechanismProperties") {
    option += "SERVICE_NAME:mongodb" + written(",") +
              written(kProperties[rng() % std::size(kProperties)]) + written(":");
  }
  option += "\x01" + written(value) + "\x02";
  return chance(4) ? option + option : option;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mongoc_init();
  mongoc_log_trace_disable();
  mongoc_log_set_handler(capture, nullptr);
  if (!readDriverRuns()) {
    std::fprintf(stderr, "the driver's archives were not found: %s, %s\n", MONGOC_ARCHIVE,
                 BSON_ARCHIVE);
    std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  std::minstd_rand rng{seed};
  if (rng() % 4 != 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::string option = secretOption(rng);
  if (size + option.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  // At the end, where options go, or anywhere.
  const std::size_t at = rng() % 2 == 0 ? size : rng() % (size + 1);
  std::copy_backward(data + at, data + size, data + size + option.size());
  std::copy(option.begin(), option.end(), data + at);
  return size + option.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input{reinterpret_cast<const char*>(data), size};
  if (input.find('\0') != std::string_view::npos) return -1;  // An environment value has none.
  Case c;
  std::vector<Stretch> marks;
  c.text = unmarked(input, marks);
  const std::string_view text = c.text;
  const DriverView driver = driverView(c.text);
  const std::size_t options = driver.valid ? driverOptions(text) : text.find('?');

  std::vector<Stretch> secrets;
  for (Stretch mark : marks) {
    const std::string_view prefix = text.substr(0, mark.begin);
    const std::string_view marked = text.substr(mark.begin, mark.end - mark.begin);
    if (passwordPlace(prefix, text.substr(mark.begin))) {
      // With no '@' after it, what follows the password's own last '@' is a
      // host in any reading.
      if (text.find('@', mark.end) == std::string_view::npos &&
          marked.find('@') != std::string_view::npos) {
        mark.end = mark.begin + marked.rfind('@');
      }
      // Valid as written, with another password: the string is read as written.
      const std::string_view password = text.substr(mark.begin, mark.end - mark.begin);
      if (driver.valid && driver.password != decoded(password)) continue;
    } else if (optionPlace(prefix, options)) {
      mark.end = mark.begin + std::min(marked.find('&'), marked.size());
    } else if (propertyPlace(prefix, options)) {
      const std::string folded = lower(marked);
      mark.end =
          mark.begin + std::min({folded.find_first_of(",&"), folded.find("%2c"), folded.size()});
    } else {
      continue;
    }
    secrets.push_back(mark);
  }

  // What is no secret: the string between the secrets, as written and with
  // every escape decoded (the driver decodes each part of its own).
  std::string elsewhere;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= secrets.size(); ++i) {
    const std::size_t to = i < secrets.size() ? secrets[i].begin : text.size();
    const std::string_view piece = text.substr(from, to - from);
    elsewhere += lower(piece) + '\n' + lower(unescaped(piece)) + '\n';
    if (i < secrets.size()) from = secrets[i].end;
  }
  for (const Stretch& secret : secrets) {
    const std::string_view written = text.substr(secret.begin, secret.end - secret.begin);
    addRuns(written, elsewhere, c.runs);
    addRuns(unescaped(written), elsewhere, c.runs);
    for (const std::string& form : {std::string{written}, unescaped(written)}) {
      for (const std::string& shown : {lower(form), lower(logged(form))}) {
        for (std::size_t i = 0; i + 4 <= shown.size(); ++i) c.windows.push_back(shown.substr(i, 4));
      }
    }
  }

  std::sort(c.windows.begin(), c.windows.end());
  c.windows.erase(std::unique(c.windows.begin(), c.windows.end()), c.windows.end());

  const ConnectionString uri{c.text};
  for (const std::string& form : {uri.masked(), unescaped(uri.masked())}) {
    c.shownAnyway += lower(form) + '\n' + lower(logged(form)) + '\n';
  }
  checkShown(c, uri.masked(), "DB_URI: ");
  for (const std::string& message : driver.messages) checkShown(c, uri.scrub(message));
  checkTwins(c, uri);
  return 0;
}
