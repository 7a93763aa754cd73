#include "core/scrubber.h"

#include <algorithm>
#include <cctype>

#include "core/escapes.h"
#include "core/utf8.h"

namespace {

// A shorter run that stands as a word of its own is too common to be told
// apart from ordinary text.
constexpr std::size_t kMinRun = 3;

// A run this long is masked wherever it stands, glued to other letters or
// not: four characters are already enough to narrow a guess.
constexpr std::size_t kGluedRun = 4;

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

Scrubber::Scrubber(const std::vector<std::string>& secrets,
                   const std::vector<std::string>& shownAnyway) {
  for (const std::string& form : secrets) {
    secrets_.push_back(folded(form));
    secrets_.push_back(shownView(form).text);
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
  for (const std::string& form : shownAnyway) {
    shown_ += folded(form) + '\n' + shownView(form).text + '\n' + decodedView(form).text + '\n';
  }
}

std::size_t Scrubber::longestSecretRun(std::string_view folded, std::size_t at) const {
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

void Scrubber::hideWords(std::string_view message, std::vector<bool>& hidden) const {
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

void Scrubber::hideGluedRuns(std::string_view message, std::vector<bool>& hidden) const {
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

std::string Scrubber::scrub(std::string_view message) const {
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
