#pragma once

#include <string>
#include <string_view>
#include <vector>

/// What stands in for a password wherever one would be shown.
inline constexpr std::string_view kPasswordMask = "****";

/// A MongoDB connection string as read from the environment, together with
/// everything needed to keep its password out of what the tool shows.
///
/// A string that the driver reads without doubt (its scheme, UTF-8, user
/// information up to the first '@', a password free of ':', well-formed
/// hosts with numeric ports, no other '@' but inside option values) has
/// exactly its password masked, so that the rest stays readable. Any other
/// string is read the widest way, because the driver would cut it elsewhere
/// and echo the pieces back as host, port or database names: the password
/// runs from the first ':' of the user information to the *last* '@' of the
/// string, and with no such '@', from a ':' that starts no port to the end.
class ConnectionString {
 public:
  explicit ConnectionString(std::string text);

  /// The string as given, for the driver only. Never log it.
  const std::string& text() const { return text_; }

  /// The string with its password replaced by kPasswordMask; unchanged when
  /// it has no password.
  const std::string& masked() const { return masked_; }

  /// `message` with every trace of the password masked: each run of three
  /// or more characters (or the whole of a shorter password) that stands in
  /// the password, as written or percent-decoded, matched case-insensitively
  /// (the driver lower-cases host names, drops the brackets of an IPv6
  /// literal and cuts long texts short), and not cut out of a longer word.
  /// A run that the masked string shows anyway stays readable.
  std::string scrub(std::string_view message) const;

 private:
  std::size_t longestSecretRun(std::string_view folded, std::size_t at) const;

  std::string text_;
  std::string masked_;
  std::vector<std::string> secrets_;  // Lower-case: as written, percent-decoded.
  std::string shown_;                 // Lower-case: what masked() shows, both forms.
};
