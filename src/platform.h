#pragma once
// The few things the tool needs from the operating system. Each platform
// implements this interface in a file of its own (platform_posix.cpp,
// platform_windows.cpp); nothing else in the tool knows which one it runs on.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

/// Makes sure the standard streams' descriptors are taken: one closed at
/// start would otherwise go to the next socket the driver opens, and the log
/// would be written into the connection. Call before anything is opened.
void claimStandardStreams();

/// Writes all of `text` to standard output in one call, unbuffered. Errors
/// (a closed or invalid stream) are ignored.
void writeStdout(std::string_view text);

/// Same as writeStdout, for standard error.
void writeStderr(std::string_view text);

/// Blocks until one line has been read from standard input and discards it.
/// Returns at the first line end, at the end of input, on a read error, or
/// once `limit` bytes have arrived without a line end.
void awaitLine(std::size_t limit);

/// The value of an environment variable as UTF-8; empty when it is unset.
std::string environment(const char* name);

/// Ends the process at once with `status`: no destructors, no handlers, no
/// flushing (nothing the tool writes is buffered).
[[noreturn]] void endProcess(int status);

/// Broken-down local time of `t`.
std::tm localTime(std::time_t t);

}  // namespace platform
