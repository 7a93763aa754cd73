#include "connection_string.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

std::optional<Span> passwordSpan(std::string_view text) {
  const std::size_t scheme = text.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  const std::size_t colon = text.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const Span span{start + colon + 1, at};
  if (span.begin == span.end) return std::nullopt;  // Empty: nothing to hide.
  return span;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out{text};
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where the driver splits a connection string: user from password, user
// information from hosts, host from host and port, hosts from the database,
// the database from options, options from each other.
constexpr std::string_view kDelimiters = "@:/,?&=";

void addWithPieces(std::string_view secret, std::vector<std::string>& out) {
  out.push_back(lowered(secret));
  std::size_t begin = 0;
  while (begin <= secret.size()) {
    const std::size_t end = std::min(secret.find_first_of(kDelimiters, begin), secret.size());
    out.push_back(lowered(secret.substr(begin, end - begin)));
    begin = end + 1;
  }
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

ConnectionString::ConnectionString(std::string text) : text_(std::move(text)), masked_(text_) {
  const auto span = passwordSpan(text_);
  if (!span) return;
  masked_.replace(span->begin, span->end - span->begin, kPasswordMask);

  const std::string_view password =
      std::string_view{text_}.substr(span->begin, span->end - span->begin);
  addWithPieces(password, secrets_);
  addWithPieces(percentDecoded(password), secrets_);
  std::erase(secrets_, std::string{});
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string ConnectionString::scrub(std::string_view message) const {
  if (secrets_.empty()) return std::string{message};
  const std::string folded = lowered(message);
  // A piece counts only as a whole word: "ss" hides in "'ss@host'" but not
  // in "class". Where the piece itself begins or ends with punctuation,
  // that edge needs no boundary.
  const auto joins = [&](std::size_t left, std::size_t right) {
    return isWordChar(message[left]) && isWordChar(message[right]);
  };
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    bool replaced = false;
    for (const std::string& secret : secrets_) {
      const std::size_t end = i + secret.size();
      if (end > message.size() || folded.compare(i, secret.size(), secret) != 0) continue;
      if (i > 0 && joins(i - 1, i)) continue;
      if (end < message.size() && joins(end - 1, end)) continue;
      out += kPasswordMask;
      i = end;
      replaced = true;
      break;
    }
    if (!replaced) out += message[i++];
  }
  return out;
}
