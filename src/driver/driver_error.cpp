#include "driver/driver_error.h"

#include "core/log.h"

Error refusedBeforeSending(cause::Name name, std::string words) {
  words += " Nothing was sent to any server.";
  return Error{cause::named(name, words)};
}

Error shown(const ConnectionString& uri, const std::string& text) {
  // Scrubbed whole, before the cut: a cut could leave a piece of a secret
  // that no longer matches.
  return Error{bounded(uri.scrub(text))};
}

std::string bounded(std::string message) {
  const std::size_t cut = shownPrefix(message, kMaxDriverMessageBytes);
  if (cut == message.size()) return message;
  // Counted before resize() discards the tail; the note itself comes on top of the limit.
  const std::size_t left = message.size() - cut;
  message.resize(cut);
  message += " ... (" + std::to_string(left) + " more bytes cut)";
  return message;
}
