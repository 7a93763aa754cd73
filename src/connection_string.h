#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// What stands in for a password, or the value of a secret option, wherever
/// one would be shown.
inline constexpr std::string_view kPasswordMask = "****";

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

  /// `message` with every trace of the secrets masked, one kPasswordMask
  /// for each stretch: each run of four or more bytes of a secret wherever
  /// it stands (glued to other letters or not), and each run of three or
  /// more characters (or the whole of a shorter secret) that stands as a
  /// word of its own. A secret is looked for as written and percent-decoded,
  /// in the message as a log line shows it and with its escapes decoded
  /// ("%23", "\n", "\x1b", "\u2028"), in any case (ASCII, and the letters
  /// of Latin-1, Latin Extended-A, Greek and Cyrillic): the driver
  /// lower-cases host names, drops the brackets of an IPv6 literal and cuts
  /// long texts short, and a server may quote a secret any way it likes.
  /// A run that the masked string shows anyway stays readable.
  std::string scrub(std::string_view message) const;

 private:
  std::size_t longestSecretRun(std::string_view folded, std::size_t at) const;
  void hideWords(std::string_view message, std::vector<bool>& hidden) const;
  void hideGluedRuns(std::string_view message, std::vector<bool>& hidden) const;

  std::string text_;
  std::string masked_;
  // Lower-case, each as written and percent-decoded, and as a log line
  // shows those.
  std::vector<std::string> secrets_;
  std::vector<std::uint32_t> windows_;  // Every four bytes in a row of a secret, sorted.
  std::string shown_;                   // Lower-case: what masked() shows, in each form.
};
