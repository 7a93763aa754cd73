#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

/// "YYYY/MM/DD HH:MM:SS message\n", always one line: a line end is added
/// unless the message already ends with one, and every other control
/// character or invalid UTF-8 byte in the message, which may come from the
/// connection string or the driver, is shown escaped ("\n", "\x1b").
std::string formatLogLine(const std::tm& local, std::string_view message);

/// The length of the longest start of `text`, cut between characters, that
/// a log line shows in at most `limit` bytes (escapes count as shown; see
/// appendShown in escapes.h).
std::size_t shownPrefix(std::string_view text, std::size_t limit);

/// Writes one log line, stamped with the local time, to standard error in a
/// single write.
void logLine(std::string_view message);

/// A list of texts as "[a b c]".
std::string formatList(const std::vector<std::string>& items);
