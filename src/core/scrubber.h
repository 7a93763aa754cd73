#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// What stands in for a password, or the value of a secret option, wherever
/// one would be shown.
inline constexpr std::string_view kPasswordMask = "****";

/// Keeps the secrets of a connection string (connection_string.h) out of the
/// messages that the tool shows.
class Scrubber {
 public:
  /// One with nothing to hide.
  Scrubber() = default;

  /// `secrets`: each secret in every form the string holds it (as written,
  /// percent-decoded). `shownAnyway`: what the tool shows of the string
  /// itself, in each such form; a run of a secret that stands in it stays
  /// readable.
  Scrubber(const std::vector<std::string>& secrets, const std::vector<std::string>& shownAnyway);

  /// `message` with every trace of the secrets masked, one kPasswordMask
  /// for each stretch: each run of four or more bytes of a secret wherever
  /// it stands (glued to other letters or not), and each run of three or
  /// more characters (or the whole of a shorter secret) that stands as a
  /// word of its own. A secret is looked for in each of its forms and as a
  /// log line shows those, in the message as a log line shows it and with
  /// its escapes decoded ("%23", "\n", "\x1b", "\u2028"), in any case
  /// (ASCII, and the letters of Latin-1, Latin Extended-A, Greek and
  /// Cyrillic): the driver lower-cases host names, drops the brackets of an
  /// IPv6 literal and cuts long texts short, and a server may quote a secret
  /// any way it likes. A run that `shownAnyway` shows stays readable.
  std::string scrub(std::string_view message) const;

 private:
  std::size_t longestSecretRun(std::string_view folded, std::size_t at) const;
  void hideWords(std::string_view message, std::vector<bool>& hidden) const;
  void hideGluedRuns(std::string_view message, std::vector<bool>& hidden) const;

  // Lower-case, each form as given and as a log line shows it.
  std::vector<std::string> secrets_;
  std::vector<std::uint32_t> windows_;  // Every four bytes in a row of a secret, sorted.
  std::string shown_;                   // Lower-case: what is shown anyway, in each form.
};
