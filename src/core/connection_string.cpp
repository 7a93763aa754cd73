#include "core/connection_string.h"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "core/escapes.h"
#include "core/handles.h"
#include "core/utf8.h"

namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

struct UserInfoStart {
  std::size_t at;
  bool driverScheme;  // One of the two schemes the driver accepts.
};

// Only a scheme at the very start counts: a "://" further on belongs to a
// password or an option value. A mistyped scheme counts only when it is
// MongoDB's in another case or spelling; anything else ("http://",
// "mongodu://") may be a user name with a password that starts with "//".
UserInfoStart userInfoStart(std::string_view text) {
  for (std::string_view scheme : {"mongodb://", "mongodb+srv://"}) {
    if (text.starts_with(scheme)) return {scheme.size(), true};
  }
  for (std::string_view scheme : {"mongodb://", "mongodb+srv://", "mongo://", "mongo+srv://"}) {
    if (startsWithNoCase(text, scheme)) return {scheme.size(), false};
  }
  return {0, false};
}

// Whether each '%' starts an escape: the driver reads no string with a
// broken one.
bool wellEscaped(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || hexValue(text[at + 1]) < 0 || hexValue(text[at + 2]) < 0) {
      return false;
    }
  }
  return true;
}

bool isPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// No one's user name: after an IP address, a ':' starts a port, even a
// mistyped one.
bool isIpLiteral(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) {
    return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  return std::count(host.begin(), host.end(), '.') == 3 &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// What a person may have typed for a port: printable ASCII. Control bytes
// or other characters after an IP address are no typo of one.
bool typedText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// How a ':' among the hosts may start a port.
struct Ports {
  bool digits;   // A number is a port: the driver can read the string.
  bool afterIp;  // After an IP address typed text is a (mistyped) port.
};

// The first ':' from `from` on, among the hosts or in the database name,
// that does not start a port, or npos: there a password may stand whose '@'
// was forgotten.
std::size_t colonOutsidePort(std::string_view text, std::size_t from, Ports ports) {
  const std::size_t end = std::min(text.find('/', from), text.size());
  std::size_t host = from;
  while (host <= end) {
    const std::size_t next = std::min(text.find(',', host), end);
    const std::string_view h = text.substr(host, next - host);
    // Colons inside an IPv6 literal are its own.
    const std::size_t close = h.find(']');
    const bool ipv6 = close != std::string_view::npos && isIpLiteral(h.substr(0, close + 1));
    const std::size_t colon = h.find(':', ipv6 ? close : 0);
    const std::string_view port = h.substr(std::min(colon + 1, h.size()));
    if (colon != std::string_view::npos && !(ports.digits && isPort(port))) {
      if (!ports.afterIp || !isIpLiteral(h.substr(0, colon)) || !typedText(port)) {
        return host + colon;
      }
      if (port.find(':') != std::string_view::npos) return host + colon + 1 + port.find(':');
    }
    host = next + 1;
  }
  // No database name holds a ':' either.
  const std::size_t colon = text.find(':', end);
  return colon < text.find('?', end) ? colon : std::string_view::npos;
}

// Whether each host between `from` and the first '/' is a name or an IPv6
// literal: a stray bracket is no part of a host.
bool wellFormedHosts(std::string_view text, std::size_t from) {
  const std::string_view hosts = text.substr(from, text.find('/', from) - from);
  std::size_t host = 0;
  while (host <= hosts.size()) {
    const std::size_t next = std::min(hosts.find(',', host), hosts.size());
    const std::string_view h = hosts.substr(host, next - host);
    const std::size_t close = h.find(']');
    if (h.find_first_of("[]") != std::string_view::npos &&
        (close == std::string_view::npos || !isIpLiteral(h.substr(0, close + 1)))) {
      return false;
    }
    host = next + 1;
  }
  return true;
}

// Whether an '@' among the options stands outside an option value
// ("?x@h2/TALVO"), not inside one ("?appName=me@there&tlsCAFile=/ca.pem"):
// then the password may run up to it.
bool atOutsideOptionValue(std::string_view text, std::size_t options) {
  if (options == std::string_view::npos) return false;
  for (std::size_t at = text.find('@', options); at != std::string_view::npos;
       at = text.find('@', at + 1)) {
    const std::size_t option = text.find_last_of("?&", at) + 1;
    const std::size_t equals = text.find('=', option);
    const std::string_view key = text.substr(option, equals - option);
    if (equals > at || key.empty() ||
        key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string_view::npos) {
      return true;
    }
    const std::size_t end = text.find_first_of("/&=", at);
    if (end != std::string_view::npos && text[end] == '/') return true;
  }
  return false;
}

// Whether the driver reads the string at all, with no '@' in a host name:
// one that it refuses (an option value it does not take, a missing host)
// leaves doubt, whatever its shape, and so does an '@' that it decoded into
// a host ("%40"), which was meant to end the user information. Parsing does
// no I/O and needs no set-up of the driver, so the console side may ask too
// (its log goes where DriverLog sends it).
bool driverReads(std::string_view text) {
  bson_error_t error;
  const mongo::UriPtr uri{mongoc_uri_new_with_error(std::string{text}.c_str(), &error)};
  if (!uri) return false;
  for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri.get()); h != nullptr; h = h->next) {
    if (std::string_view{h->host}.find('@') != std::string_view::npos) return false;
  }
  const char* service = mongoc_uri_get_srv_hostname(uri.get());
  return service == nullptr || std::string_view{service}.find('@') == std::string_view::npos;
}

std::vector<Span> nonEmpty(std::vector<Span> spans) {
  // Empty: nothing to hide.
  std::erase_if(spans, [](const Span& span) { return span.begin >= span.end; });
  return spans;
}

// Where the password stands (one span when the driver reads the string
// without doubt, up to two in the widest reading; empty spans left out),
// and the first '?' from which options may follow.
struct PasswordReading {
  std::vector<Span> spans;
  std::size_t options;
};

PasswordReading readPassword(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  const UserInfoStart start = userInfoStart(text);
  const std::size_t slash = std::min(text.find('/', start.at), text.size());
  const std::string_view beforeSlash = text.substr(start.at, slash - start.at);
  const std::size_t options = text.find('?', slash);
  const std::string_view database = text.substr(slash, options - slash);
  const std::size_t firstAt = beforeSlash.find('@');
  const std::string_view userInfo = beforeSlash.substr(0, firstAt);

  // The driver's own reading, where the string leaves no doubt: one that
  // the driver reads, UTF-8 and well-escaped, no other '@' before the
  // options or outside an option value, no '\' (the driver skips the
  // character after it), well-formed hosts and nothing but ports after
  // their colons. Its options follow the first '?' after the user
  // information.
  const bool readable = start.driverScheme && isUtf8(text);
  if (readable && wellEscaped(text) && firstAt != npos && userInfo.find('\\') == npos &&
      beforeSlash.find('@', firstAt + 1) == npos && database.find('@') == npos &&
      !atOutsideOptionValue(text, options) && wellFormedHosts(text, start.at + firstAt + 1) &&
      colonOutsidePort(text, start.at + firstAt + 1, {.digits = true, .afterIp = false}) == npos &&
      driverReads(text)) {
    const std::size_t colon = userInfo.find(':');
    const std::size_t query = text.find('?', start.at + firstAt);
    if (colon == npos) return {{}, query};  // A user name alone.
    if (userInfo.find(':', colon + 1) == npos) {
      return {nonEmpty({{start.at + colon + 1, start.at + firstAt}}), query};
    }
  }

  // In doubt, the widest reading: from the first ':' to the last '@', and
  // a ':' that starts no port after it. Both, so that a string whose scheme
  // is not at the start (where the scheme's ':' is the first) shows no more
  // than the same string with its scheme in place. Options may follow any
  // '?'.
  std::vector<Span> spans;
  std::size_t hosts = start.at;
  const std::size_t lastAt = text.rfind('@');
  if (lastAt != npos && lastAt >= start.at) {
    const std::size_t colon = text.find(':', start.at);
    if (colon < lastAt) spans.push_back({colon + 1, lastAt});
    hosts = lastAt + 1;
  }
  const std::size_t colon = colonOutsidePort(text, hosts, {.digits = readable, .afterIp = true});
  if (colon != npos) spans.push_back({colon + 1, text.size()});
  return {nonEmpty(std::move(spans)), text.find('?')};
}

// The end of the character at `at` of a percent-encoded text that ends at
// `end`: past an escape, or past one byte.
std::size_t escapeEnd(std::string_view text, std::size_t at, std::size_t end) {
  const bool escape =
      text[at] == '%' && at + 2 < end && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0;
  return at + (escape ? 3 : 1);
}

// The character from `at` to `next` (see escapeEnd), decoded.
char decodedChar(std::string_view text, std::size_t at, std::size_t next) {
  if (next - at == 1) return text[at];
  return static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
}

// Within authMechanismProperties ("NAME:value,NAME:value", percent-decoded
// before it is split, as the driver does), the value of each property whose
// name holds TOKEN, SECRET or PASSWORD.
void addPropertySecrets(std::string_view text, std::size_t begin, std::size_t end,
                        std::vector<Span>& spans) {
  constexpr auto npos = std::string_view::npos;
  std::size_t property = begin;
  std::size_t colon = npos;
  std::size_t value = npos;
  for (std::size_t at = begin; at <= end;) {
    const std::size_t next = at < end ? escapeEnd(text, at, end) : end + 1;
    const char c = at < end ? decodedChar(text, at, next) : ',';
    if (c == ':' && value == npos) {
      colon = at;
      value = next;
    } else if (c == ',') {
      if (value != npos) {
        const std::string name =
            asciiLowered(percentDecoded(text.substr(property, colon - property)));
        if (name.find("token") != npos || name.find("secret") != npos ||
            name.find("password") != npos) {
          spans.push_back({value, at});
        }
      }
      property = next;
      value = npos;
    }
    at = next;
  }
}

// The values of the options that are secrets: any whose name ends in
// "password" (tlsCertificateKeyFilePassword, proxyPassword, ...), and the
// secret properties of authMechanismProperties. An option may start after
// any '?', '&' or ';' from `from` on (the driver splits on '&' alone, but
// an older habit separates with ';'); its name ends at the first '=', as
// written or percent-encoded, and its value runs to the next '&', as the
// driver reads it. Names are compared percent-decoded, in any case.
std::vector<Span> optionSecrets(std::string_view text, std::size_t from) {
  std::vector<Span> spans;
  for (std::size_t start = from; start < text.size();
       start = text.find_first_of("?&;", start + 1)) {
    const std::size_t stop = std::min(text.find_first_of("?&;", start + 1), text.size());
    const std::string entry = asciiLowered(text.substr(start + 1, stop - start - 1));
    const std::size_t equals = std::min(entry.find('='), entry.size());
    const std::size_t nameEnd = std::min(entry.find("%3d"), equals);
    if (nameEnd == entry.size()) continue;  // No value.
    const std::size_t value = start + 1 + nameEnd + (nameEnd == equals ? 1 : 3);
    const std::size_t end = std::min(text.find('&', value), text.size());
    const std::string name = asciiLowered(percentDecoded(entry.substr(0, nameEnd)));
    if (name.ends_with("password")) {
      spans.push_back({value, end});
    } else if (name == "authmechanismproperties") {
      addPropertySecrets(text, value, end, spans);
    }
  }
  return nonEmpty(std::move(spans));
}

// Overlapping or touching spans as one, in order.
std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> out;
  for (const Span& span : spans) {
    if (!out.empty() && span.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, span.end);
    } else {
      out.push_back(span);
    }
  }
  return out;
}

}  // namespace

ConnectionString::ConnectionString(std::string text) : text_(std::move(text)), masked_(text_) {
  const PasswordReading password = readPassword(text_);
  std::vector<Span> spans = password.spans;
  if (password.options != std::string::npos) {
    const std::vector<Span> options = optionSecrets(text_, password.options);
    spans.insert(spans.end(), options.begin(), options.end());
  }
  if (spans.empty()) return;
  std::vector<std::string> secrets;
  for (const Span& span : spans) {
    const std::string_view secret =
        std::string_view{text_}.substr(span.begin, span.end - span.begin);
    secrets.emplace_back(secret);
    secrets.push_back(percentDecoded(secret));
  }
  // One mask for each stretch of secrets, from the last, so that the
  // earlier ones keep their places.
  const std::vector<Span> stretches = merged(std::move(spans));
  for (auto span = stretches.rbegin(); span != stretches.rend(); ++span) {
    masked_.replace(span->begin, span->end - span->begin, kPasswordMask);
  }
  scrubber_ = Scrubber{secrets, {masked_, percentDecoded(masked_)}};
}
