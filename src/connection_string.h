#pragma once

#include <string>
#include <string_view>
#include <vector>

/// What stands in for a password wherever one would be shown.
inline constexpr std::string_view kPasswordMask = "****";

/// A MongoDB connection string as read from the environment, together with
/// everything needed to keep its password out of what the tool shows.
///
/// The password is taken to run from the first ':' of the user information
/// to the *last* '@' of the string. For a well-formed string that is exactly
/// the password; for one whose password has an unescaped '@' or '/', the
/// driver would cut it elsewhere and echo the pieces back as host or
/// database names, so the wider reading is the one that never leaks.
class ConnectionString {
 public:
  explicit ConnectionString(std::string text);

  /// The string as given, for the driver only. Never log it.
  const std::string& text() const { return text_; }

  /// The string with its password replaced by kPasswordMask; unchanged when
  /// it has no password.
  const std::string& masked() const { return masked_; }

  /// `message` with every trace of the password masked: the password itself,
  /// percent-decoded, and each piece the driver could have cut it into,
  /// matched case-insensitively (host names come back lower-cased) where
  /// they stand as a word of their own.
  std::string scrub(std::string_view message) const;

 private:
  std::string text_;
  std::string masked_;
  std::vector<std::string> secrets_;  // Lower-case, longest first.
};
