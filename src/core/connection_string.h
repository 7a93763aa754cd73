#pragma once

#include <string>
#include <string_view>

#include "core/scrubber.h"

/// A MongoDB connection string as read from the environment, together with
/// everything needed to keep its secrets out of what the tool shows: the
/// password, and the values of the secret options (any option whose name
/// ends in "password", in any case, and within authMechanismProperties each
/// property whose name holds TOKEN, SECRET or PASSWORD).
///
/// A string that the driver reads without doubt (one that it reads at all:
/// its scheme, UTF-8, user information up to the first '@', a password free
/// of ':', well-formed hosts with numeric ports, no other '@' but inside
/// option values, no option value it refuses) has
/// exactly its password masked, so that the rest stays readable. Any other
/// string is read the widest way, because the driver would cut it elsewhere
/// and echo the pieces back as host, port or database names: the password
/// runs from the first ':' of the user information to the *last* '@' of the
/// string, and from a ':' after it that starts no port to the end. Option
/// secrets are masked in either reading, wherever an option may start.
class ConnectionString {
 public:
  explicit ConnectionString(std::string text);

  /// The string as given, for the driver only. Never log it.
  const std::string& text() const { return text_; }

  /// The string with its password and each secret option value replaced by
  /// kPasswordMask (one mask where secrets meet); unchanged when it has none.
  const std::string& masked() const { return masked_; }

  /// `message` with every trace of the secrets masked (see
  /// Scrubber::scrub): each secret looked for as written and
  /// percent-decoded; a run that masked() shows anyway stays readable.
  std::string scrub(std::string_view message) const { return scrubber_.scrub(message); }

 private:
  std::string text_;
  std::string masked_;
  Scrubber scrubber_;
};
