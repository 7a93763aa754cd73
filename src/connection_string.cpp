#include "connection_string.h"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "log.h"
#include "utf8.h"

namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// A shorter run that stands as a word of its own is too common to be told
// apart from ordinary text.
constexpr std::size_t kMinRun = 3;

// A run this long is masked wherever it stands, glued to other letters or
// not: four characters are already enough to narrow a guess.
constexpr std::size_t kGluedRun = 4;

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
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
  const std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri{
      mongoc_uri_new_with_error(std::string{text}.c_str(), &error), mongoc_uri_destroy};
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

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = escapeEnd(text, at, text.size());
    out += decodedChar(text, at, next);
    at = next;
  }
  return out;
}

// ASCII only, as the driver lower-cases host names.
std::string lowered(std::string_view text) {
  std::string out{text};
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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
        const std::string name = lowered(percentDecoded(text.substr(property, colon - property)));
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
    const std::string entry = lowered(text.substr(start + 1, stop - start - 1));
    const std::size_t equals = std::min(entry.find('='), entry.size());
    const std::size_t nameEnd = std::min(entry.find("%3d"), equals);
    if (nameEnd == entry.size()) continue;  // No value.
    const std::size_t value = start + 1 + nameEnd + (nameEnd == equals ? 1 : 3);
    const std::size_t end = std::min(text.find('&', value), text.size());
    const std::string name = lowered(percentDecoded(entry.substr(0, nameEnd)));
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

// Bytes of multi-byte characters count as word characters, so that a run
// never starts or ends inside a character.
bool isWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0;
}

// A percent escape is a character of its own: a secret may follow one
// ("proxyPassword%3DXq7").
bool afterEscape(std::string_view text, std::size_t at) {
  return at >= 3 && text[at - 3] == '%' && hexValue(text[at - 2]) >= 0 &&
         hexValue(text[at - 1]) >= 0;
}

bool isBoundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || !isWordChar(text[at - 1]) || !isWordChar(text[at]) ||
         afterEscape(text, at);
}


// The lower case of a letter whose both cases take two bytes in UTF-8:
// Latin-1, Latin Extended-A, Greek and Cyrillic.
char32_t lowerCase(char32_t c) {
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x138) {
    // Pairs, the capital first: on an even code point, but on an odd one
    // from Ĺ to ň and from Ź to ž.
    const bool oddCapitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if ((c % 2 == 1) == oddCapitals) return c + 1;
  }
  return c;
}

// `text` in lower case, byte for byte in place (so that positions stay):
// ASCII, and the letters lowerCase() knows. A server or a proxy may echo a
// secret in capitals.
std::string folded(std::string_view text) {
  std::string out{text};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      out[i] = static_cast<char>(std::tolower(c));
      continue;
    }
    char32_t code = 0;
    if (utf8Sequence(std::string_view{out}.substr(i), code) != 2) continue;
    const char32_t lower = lowerCase(code);
    out[i] = static_cast<char>(0xC0 | lower >> 6);
    out[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
    ++i;
  }
  return out;
}

// A message as the scrubber compares it with the secrets, folded, and
// where in the message each of its bytes comes from.
struct View {
  std::string text;
  std::vector<std::uint32_t> from;  // One per byte of text: where its character starts.
};

// The message with each character as `append` writes it (which returns its
// length in the message), folded.
View viewOf(std::string_view message,
            std::size_t (*append)(std::string_view, std::size_t, std::string&)) {
  View view;
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t length = append(message, i, view.text);
    view.from.resize(view.text.size(), static_cast<std::uint32_t>(i));
    i += length;
  }
  view.text = folded(view.text);
  return view;
}

// The message as a log line shows it: control characters escaped ("\x1b").
View shownView(std::string_view message) { return viewOf(message, appendShown); }

// The value of the `digits` hex digits at `at`, or -1.
long hexNumber(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int digit = hexValue(text[at + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(std::string& out, long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Appends the character at `i` with its escape decoded, percent-encoded
// ("%23") or as a log or a JSON text writes it ("\n", "\x1b", "\u2028"), and
// returns its length in `text`.
std::size_t appendDecoded(std::string_view text, std::size_t i, std::string& out) {
  if (text[i] == '%' && hexNumber(text, i + 1, 2) >= 0) {
    out += static_cast<char>(hexNumber(text, i + 1, 2));
    return 3;
  }
  const char next = i + 1 < text.size() && text[i] == '\\' ? text[i + 1] : '\0';
  if (next == 'n' || next == 'r' || next == 't' || next == '\\') {
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
    return 2;
  }
  if (next == 'x' && hexNumber(text, i + 2, 2) >= 0) {
    out += static_cast<char>(hexNumber(text, i + 2, 2));
    return 4;
  }
  if (next == 'u' && hexNumber(text, i + 2, 4) >= 0) {
    appendUtf8(out, hexNumber(text, i + 2, 4));
    return 6;
  }
  out += text[i];
  return 1;
}

// The message with its escapes decoded (see appendDecoded).
View decodedView(std::string_view message) { return viewOf(message, appendDecoded); }

std::uint32_t windowAt(std::string_view text, std::size_t at) {
  std::uint32_t window = 0;
  for (std::size_t k = 0; k < kGluedRun; ++k) {
    window = window << 8 | static_cast<unsigned char>(text[at + k]);
  }
  return window;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ConnectionString::ConnectionString(std::string text) : text_(std::move(text)), masked_(text_) {
  const PasswordReading password = readPassword(text_);
  std::vector<Span> spans = password.spans;
  if (password.options != std::string::npos) {
    const std::vector<Span> options = optionSecrets(text_, password.options);
    spans.insert(spans.end(), options.begin(), options.end());
  }
  if (spans.empty()) return;
  for (const Span& span : spans) {
    const std::string_view secret =
        std::string_view{text_}.substr(span.begin, span.end - span.begin);
    for (const std::string& form : {std::string{secret}, percentDecoded(secret)}) {
      secrets_.push_back(folded(form));
      secrets_.push_back(shownView(form).text);
    }
  }
  std::sort(secrets_.begin(), secrets_.end());
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
  for (const std::string& secret : secrets_) {
    for (std::size_t at = 0; at + kGluedRun <= secret.size(); ++at) {
      windows_.push_back(windowAt(secret, at));
    }
  }
  std::sort(windows_.begin(), windows_.end());
  windows_.erase(std::unique(windows_.begin(), windows_.end()), windows_.end());
  // One mask for each stretch of secrets, from the last, so that the
  // earlier ones keep their places.
  const std::vector<Span> stretches = merged(std::move(spans));
  for (auto span = stretches.rbegin(); span != stretches.rend(); ++span) {
    masked_.replace(span->begin, span->end - span->begin, kPasswordMask);
  }
  for (const std::string& form : {masked_, percentDecoded(masked_)}) {
    shown_ += folded(form) + '\n' + shownView(form).text + '\n' + decodedView(form).text + '\n';
  }
}

std::size_t ConnectionString::longestSecretRun(std::string_view folded, std::size_t at) const {
  std::size_t best = 0;
  for (const std::string& secret : secrets_) {
    for (std::size_t from = 0; from + best < secret.size(); ++from) {
      std::size_t n = 0;
      while (from + n < secret.size() && at + n < folded.size() &&
             secret[from + n] == folded[at + n]) {
        ++n;
      }
      best = std::max(best, n);
    }
  }
  return best;
}

void ConnectionString::hideWords(std::string_view message, std::vector<bool>& hidden) const {
  const std::string folded = ::folded(message);
  std::size_t i = 0;
  while (i < message.size()) {
    if (!isBoundary(message, i)) {
      ++i;
      continue;
    }
    // The longest run of a secret here that ends where a word ends: a
    // short run cut out of a longer word ("ser" in "servers") is no trace
    // of it.
    std::size_t n = longestSecretRun(folded, i);
    while (n > 0 && !isBoundary(message, i + n)) --n;
    const std::string_view run = std::string_view{folded}.substr(i, n);
    const bool whole = std::find(secrets_.begin(), secrets_.end(), run) != secrets_.end();
    if (n == 0 || (n < kMinRun && !whole)) {
      ++i;
      continue;
    }
    if (shown_.find(run) == std::string::npos) {
      std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(i),
                hidden.begin() + static_cast<std::ptrdiff_t>(i + n), true);
    }
    i += n;
  }
}

void ConnectionString::hideGluedRuns(std::string_view message, std::vector<bool>& hidden) const {
  for (const View& view : {shownView(message), decodedView(message)}) {
    for (std::size_t at = 0; at + kGluedRun <= view.text.size();) {
      if (!std::binary_search(windows_.begin(), windows_.end(), windowAt(view.text, at))) {
        ++at;
        continue;
      }
      const std::size_t n = longestSecretRun(view.text, at);
      if (shown_.find(std::string_view{view.text}.substr(at, n)) == std::string::npos) {
        // Up to the end of the character that the run's last byte comes from.
        std::size_t end = at + n;
        while (end < view.text.size() && view.from[end] == view.from[at + n - 1]) ++end;
        const std::size_t to = end < view.text.size() ? view.from[end] : message.size();
        std::fill(hidden.begin() + view.from[at], hidden.begin() + static_cast<std::ptrdiff_t>(to),
                  true);
      }
      // A run of four that starts further in and ends inside this one is
      // part of it, hidden or shown anyway with it.
      at += n - (kGluedRun - 1);
    }
  }
}

std::string ConnectionString::scrub(std::string_view message) const {
  if (secrets_.empty()) return std::string{message};
  std::vector<bool> hidden(message.size());
  hideWords(message, hidden);
  hideGluedRuns(message, hidden);
  // Whole characters: a run may start or end inside one (its bytes are
  // compared, not its characters).
  for (std::size_t i = 1; i < message.size(); ++i) {
    if (hidden[i - 1] && isContinuation(message[i])) hidden[i] = true;
  }
  for (std::size_t i = message.size(); i-- > 1;) {
    if (hidden[i] && isContinuation(message[i])) hidden[i - 1] = true;
  }
  // One mask for each stretch.
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (!hidden[i]) {
      out += message[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += kPasswordMask;
    }
  }
  return out;
}
