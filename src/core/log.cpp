#include "core/log.h"

#include "core/escapes.h"
#include "core/platform.h"

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += appendShown(text, i, out);
  return out;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (H. Hinnant's days_from_civil and civil_from_days).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

void putDigits(char* out, std::int64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::int64_t clockSeconds(const std::tm& time) {
  const std::int64_t days =
      daysFromCivil(std::int64_t{time.tm_year} + 1900, static_cast<unsigned>(time.tm_mon + 1),
                    static_cast<unsigned>(time.tm_mday));
  const std::int64_t seconds = ((std::int64_t{time.tm_hour} * 60) + time.tm_min) * 60 + time.tm_sec;
  return days * 86400 + seconds;
}

void writeStamp(std::int64_t clockSeconds, char (&out)[kStampBytes]) {
  const std::int64_t seconds = ((clockSeconds % 86400) + 86400) % 86400;
  const Civil date = civilFromDays((clockSeconds - seconds) / 86400);
  putDigits(out, date.year, 4);
  out[4] = '/';
  putDigits(out + 5, date.month, 2);
  out[7] = '/';
  putDigits(out + 8, date.day, 2);
  out[10] = ' ';
  putDigits(out + 11, seconds / 3600, 2);
  out[13] = ':';
  putDigits(out + 14, seconds / 60 % 60, 2);
  out[16] = ':';
  putDigits(out + 17, seconds % 60, 2);
  out[19] = ' ';
}

std::string formatLogLine(const std::tm& local, std::string_view message) {
  char stamp[kStampBytes];
  writeStamp(clockSeconds(local), stamp);
  std::string line(stamp, kStampBytes);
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
