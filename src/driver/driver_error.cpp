#include "driver_error.h"

#include "log.h"

std::string driverWords(std::string message, const std::vector<std::string>& warnings) {
  bool first = true;
  for (const std::string& warning : warnings) {
    if (!message.empty()) message += first ? ": " : "; ";
    message += warning;
    first = false;
  }
  return message;
}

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
  const std::size_t left = message.size() - cut;
  message.resize(cut);
  message += " ... (" + std::to_string(left) + " more bytes cut)";
  return message;
}

std::string withoutPhrase(std::string message, std::string_view phrase) {
  const std::size_t at = message.find(phrase);
  if (at == std::string::npos) return message;
  std::size_t begin = at;
  std::size_t end = at + phrase.size();
  if (message.compare(end, 2, ": ") == 0) {
    end += 2;
  } else if (begin >= 2 && message.compare(begin - 2, 2, ": ") == 0) {
    begin -= 2;
  }
  message.erase(begin, end - begin);
  return message;
}
