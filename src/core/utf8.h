#pragma once

#include <cstddef>
#include <string_view>

/// The length of the well-formed UTF-8 sequence at the start of `text` (1
/// for ASCII), its code point stored in `code`; 0 when there is none.
std::size_t utf8Sequence(std::string_view text, char32_t& code);

/// Whether all of `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);
