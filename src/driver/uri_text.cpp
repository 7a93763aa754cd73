#include "driver/uri_text.h"

#include <array>
#include <string>

#include "driver/driver_error.h"

namespace uri_text {

namespace {

constexpr auto npos = std::string_view::npos;
// Where the driver will read each part (2.5.0's _decompose_uri_string): the
// user information up to the first '@', the hosts up to the next '/' or '?',
// then the database name and, after a '?', the options. A "user
// information" with a '/' or '?' in it is no such thing: the first '@' then
// stands further on, in an option's value.
struct Parts {
  std::size_t userInfo = npos;  // Where it starts; npos: none.
  std::size_t at = npos;        // The '@' that ends it.
  std::size_t hosts = 0;
  std::size_t hostsEnd = npos;
  std::size_t options = npos;  // Just after the '?'.
};

Parts partsOf(std::string_view text) {
  Parts parts;
  const std::size_t scheme = text.find("://");
  const std::size_t start = scheme == npos ? 0 : scheme + 3;
  const std::size_t at = text.find('@', start);
  if (at != npos && text.substr(start, at - start).find_first_of("/?") == npos) {
    parts.userInfo = start;
    parts.at = at;
    parts.hosts = at + 1;
  } else {
    parts.hosts = start;
  }
  parts.hostsEnd = text.find_first_of("/?", parts.hosts);
  const std::size_t query = parts.hostsEnd == npos ? npos : text.find('?', parts.hostsEnd);
  if (query != npos) parts.options = query + 1;
  return parts;
}

std::string place(const Parts& parts, std::size_t at) {
  if (parts.userInfo != npos && at >= parts.userInfo && at < parts.at)
    return "in the user name or password";
  if (at < parts.hosts) return "before the user name";
  if (at < parts.hostsEnd) return "among the hosts";
  if (parts.options != npos && at >= parts.options) return "among the options";
  return "in the database name";
}

struct Character {
  std::string_view bytes;
  std::string_view name;
};

// What comes along when a string is copied from a mail, a page, a document
// or a password manager, and never belongs in a connection string.
constexpr std::array kStray{
    Character{"\n", "a line end"},
    Character{"\r", "a line end"},
    Character{"\t", "a tab"},
    Character{"\xC2\xA0", "a no-break space (U+00A0)"},
    Character{"\xE2\x80\x8B", "a zero-width space (U+200B)"},
    Character{"\xE2\x80\x8C", "an invisible joiner (U+200C)"},
    Character{"\xE2\x80\x8D", "an invisible joiner (U+200D)"},
    Character{"\xE2\x81\xA0", "a word joiner (U+2060)"},
    Character{"\xEF\xBB\xBF", "a byte order mark (U+FEFF)"},
    Character{"\xE2\x80\x9C", "a typographic quote (U+201C)"},
    Character{"\xE2\x80\x9D", "a typographic quote (U+201D)"},
    Character{"\xE2\x80\x98", "a typographic quote (U+2018)"},
    Character{"\xE2\x80\x99", "a typographic quote (U+2019)"},
};

// The stray character that `text` holds at `at`, or null.
const Character* strayAt(std::string_view text, std::size_t at) {
  for (const Character& c : kStray) {
    if (text.substr(at).starts_with(c.bytes)) return &c;
  }
  return nullptr;
}

MaybeError atTheEnds(std::string_view text) {
  const auto slip = [](std::string_view where, std::string_view what) {
    return refusedBeforeSending(cause::kCopiedAlong,
                                "DB_URI " + std::string{where} + " " + std::string{what} +
                                    ", copied along with the string: set it again without it.");
  };
  if (text.front() == ' ') return slip("begins with", "a space");
  if (text.back() == ' ') return slip("ends with", "a space");
  if (const Character* c = strayAt(text, 0)) return slip("begins with", c->name);
  for (const Character& c : kStray) {
    if (text.ends_with(c.bytes)) return slip("ends with", c.name);
  }
  if (text.front() == '"' || text.front() == '\'') {
    return refusedBeforeSending(
        cause::kCopiedAlong,
        std::string{"DB_URI begins with a quote ("} + text.front() +
            "), which became part of its value: in Command Prompt put the quote before the name "
            "(set "
            "\"DB_URI=mongodb://...\"), and in PowerShell enter the string at the prompt without "
            "quotes.");
  }
  return std::nullopt;
}

}  // namespace

MaybeError check(std::string_view text) {
  if (text.empty()) return std::nullopt;  // Said as what it is, with the driver's words.
  if (MaybeError slip = atTheEnds(text)) return slip;
  const Parts parts = partsOf(text);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // A password may hold any character but a control one.
    const bool inUserInfo = parts.userInfo != npos && at >= parts.userInfo && at < parts.at;
    const Character* stray = strayAt(text, at);
    if (inUserInfo && stray != nullptr && static_cast<unsigned char>(stray->bytes[0]) >= 0x20) {
      stray = nullptr;
    }
    if (stray != nullptr || c < 0x20 || c == 0x7F) {
      return refusedBeforeSending(cause::kStrayCharacter,
                                  "DB_URI holds " +
                                      std::string{stray ? stray->name : "a control character"} +
                                      " " + place(parts, at) +
                                      ", as a string wrapped or copied from a mail or a page may: "
                                      "set it again without it.");
    }
  }
  if (const std::size_t twice = text.find("%%"); twice != npos) {
    return refusedBeforeSending(
        cause::kBatchPercent,
        "DB_URI holds %% " + place(parts, twice) +
            ", as a .bat file writes a %: typed at a prompt, write it once (%24external).");
  }
  if (parts.options != npos && text.find("^&", parts.options) != npos) {
    return refusedBeforeSending(
        cause::kCaretAmpersand,
        "DB_URI holds ^& among the options: inside the quotes of set \"DB_URI=...\" Command Prompt "
        "keeps the ^, so write & alone there.");
  }
  const std::string_view hosts =
      text.substr(parts.hosts, parts.hostsEnd == npos ? npos : parts.hostsEnd - parts.hosts);
  if (text.starts_with("mongodb+srv://") && hosts.find_first_of(",:") != npos) {
    return refusedBeforeSending(
        cause::kSrvHosts,
        "a mongodb+srv:// string names one host name and no port: the servers and their ports come "
        "from that name's DNS records. Write mongodb+srv://name/TALVO, or mongodb:// with the "
        "hosts "
        "and their ports.");
  }
  if (parts.userInfo != npos) {
    const std::string_view userInfo = text.substr(parts.userInfo, parts.at - parts.userInfo);
    if (hosts.find('@') != npos) {
      return refusedBeforeSending(
          cause::kUnencoded,
          "the user name or the password in DB_URI holds an '@' that is not percent-encoded: "
          "write it as %40 (the guide lists the characters to encode).");
    }
    if (const std::size_t colon = userInfo.find(':');
        colon != npos && userInfo.find(':', colon + 1) != npos) {
      return refusedBeforeSending(
          cause::kUnencoded,
          "the user name or the password in DB_URI holds a ':' that is not percent-encoded: only "
          "the ':' between them stands as it is, so write any other as %3A (the guide lists the "
          "characters to encode).");
    }
  }
  return std::nullopt;
}

}  // namespace uri_text
