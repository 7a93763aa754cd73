#pragma once
// How a driver failure reads on the console: the driver's message with the
// warnings it logged on the way, without any trace of the connection
// string's secrets (its password, its secret options), and short enough to
// read.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/cause.h"
#include "core/connection_string.h"
#include "core/error.h"

/// A driver message is cut to show in at most this many bytes, escapes
/// included, so that its ❌ line, with the longest chain of prefixes and
/// the note of the cut, stays within 1,100 characters.
inline constexpr std::size_t kMaxDriverMessageBytes = 960;

/// The tool's refusal of a string before anything went out: `words` under
/// the cause's name, and that nothing was sent to any server.
Error refusedBeforeSending(cause::Name name, std::string words);

/// `text` scrubbed of the secrets of `uri`, then bounded(): as any message
/// that reaches the console.
Error shown(const ConnectionString& uri, const std::string& text);

/// Keeps the start of a message that would show longer than
/// kMaxDriverMessageBytes (one entry per seed, say; control characters,
/// which show escaped), cut on a character boundary, and says how much was
/// cut.
std::string bounded(std::string message);
