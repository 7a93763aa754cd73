#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

/// "YYYY/MM/DD HH:MM:SS message\n", always one line: a line end is added
/// unless the message already ends with one, and every other control
/// character or invalid UTF-8 byte in the message, which may come from the
/// connection string or the driver, is shown escaped ("\n", "\x1b").
std::string formatLogLine(const std::tm& local, std::string_view message);

/// The length of a log line's stamp, "YYYY/MM/DD HH:MM:SS ".
inline constexpr std::size_t kStampBytes = 20;

/// Seconds since 1970 of a broken-down time, as if it were UTC: for a local
/// time, the local clock's own count.
std::int64_t clockSeconds(const std::tm& time);

/// Writes the stamp of `clockSeconds` (clockSeconds' count) to `out`, with
/// arithmetic alone: no time zone, no C library, no allocation, so that a
/// signal handler can stamp its line.
void writeStamp(std::int64_t clockSeconds, char (&out)[kStampBytes]);

/// The length of the longest start of `text`, cut between characters, that
/// a log line shows in at most `limit` bytes (escapes count as shown; see
/// appendShown in escapes.h).
std::size_t shownPrefix(std::string_view text, std::size_t limit);

/// Writes one log line, stamped with the local time, to standard error in a
/// single write.
void logLine(std::string_view message);

/// A list of texts as "[a b c]".
std::string formatList(const std::vector<std::string>& items);
