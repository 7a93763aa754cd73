#include "log.h"

#include <cstdio>

#include "escapes.h"
#include "platform.h"

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += appendShown(text, i, out);
  return out;
}

}  // namespace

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
