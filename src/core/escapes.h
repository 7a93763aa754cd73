#pragma once
// How a log line shows a character (control characters escaped, "\x1b"), and
// the way back: each escape that a log line, a JSON text or a URI writes
// decoded, as the scrubber needs to find a secret written either way.

#include <cstddef>
#include <string>
#include <string_view>

/// Appends to `out` how a log line shows the character (or invalid byte) at
/// `i` of `text`, and returns its length in `text`.
std::size_t appendShown(std::string_view text, std::size_t i, std::string& out);

/// Appends to `out` the character at `i` of `text` with its escape decoded,
/// percent-encoded ("%23") or as a log line or a JSON text writes it ("\n",
/// "\x1b", "\u2028"), and returns its length in `text`. Undoes appendShown
/// for any text without a '\' or a '%' of its own.
std::size_t appendDecoded(std::string_view text, std::size_t i, std::string& out);

/// `text` with each percent escape ("%40") decoded; a '%' that starts none
/// stays as it is.
std::string percentDecoded(std::string_view text);

/// `text` with its ASCII letters in lower case, as the driver compares
/// names (option names, host names).
std::string asciiLowered(std::string_view text);

/// The value of a hex digit, in either case; -1 for any other character.
int hexValue(char c);
