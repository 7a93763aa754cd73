#include "core/escapes.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "core/utf8.h"

namespace {

void appendHex(std::string& out, const char* form, std::uint32_t value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, form, static_cast<unsigned>(value));
  out.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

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

}  // namespace

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A text that cannot split a line, forge one or garble the console: C0 and
// C1 controls, DEL and the Unicode line and paragraph separators are shown
// escaped, and so is each byte of invalid UTF-8. Other text stays as it is.
std::size_t appendShown(std::string_view text, std::size_t i, std::string& out) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x20 && c < 0x7F) {
    out += text[i];
    return 1;
  }
  switch (c) {
    case '\n':
      out += "\\n";
      return 1;
    case '\r':
      out += "\\r";
      return 1;
    case '\t':
      out += "\\t";
      return 1;
    default:
      break;
  }
  char32_t code = 0;
  const std::size_t length = c < 0x80 ? 0 : utf8Sequence(text.substr(i), code);
  if (length == 0) {
    appendHex(out, "\\x%02x", c);
    return 1;
  }
  if (code <= 0x9F || code == 0x2028 || code == 0x2029) {
    appendHex(out, "\\u%04x", code);
  } else {
    out.append(text, i, length);
  }
  return length;
}

std::string asciiLowered(std::string_view text) {
  std::string out{text};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const long escaped = text[at] == '%' ? hexNumber(text, at + 1, 2) : -1;
    out += escaped >= 0 ? static_cast<char>(escaped) : text[at];
    at += escaped >= 0 ? 3 : 1;
  }
  return out;
}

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
