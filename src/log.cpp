#include "log.h"

#include <cstdint>
#include <cstdio>

#include "platform.h"
#include "utf8.h"

namespace {

void appendHex(std::string& out, const char* form, std::uint32_t value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, form, static_cast<unsigned>(value));
  out.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += appendShown(text, i, out);
  return out;
}

}  // namespace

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

std::string formatLogLine(const std::tm& local, std::string_view message) {
  char stamp[32];
  const int n =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp, static_cast<std::size_t>(n > 0 ? n : 0));
  // A message may end with its own line end on purpose; that one stays.
  if (message.ends_with('\n')) message.remove_suffix(1);
  line += escaped(message);
  line += '\n';
  return line;
}

void logLine(std::string_view message) {
  platform::writeStderr(formatLogLine(platform::localTime(std::time(nullptr)), message));
}

std::size_t shownPrefix(std::string_view text, std::size_t limit) {
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = appendShown(text, i, shown);
    if (shown.size() > limit) break;
    i += length;
  }
  return i;
}

std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}
