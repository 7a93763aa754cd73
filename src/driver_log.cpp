/*
 * Diverts libmongoc's log messages into one process-wide list, which take() hands over and
 * empties.
 */
#include "driver_log.h"

#include <mongoc/mongoc.h>

#include <utility>

namespace {

// The driver's handler is process-wide, and so is what it captures.
std::vector<std::string>& kept() {
  static std::vector<std::string> lines;
  return lines;
}

void keepWarnings(mongoc_log_level_t level, const char* /*domain*/, const char* message, void*) {
  // libmongoc numbers severer levels lower, so errors (0) up to warnings (2) pass and info does
  // not.
  if (level <= MONGOC_LOG_LEVEL_WARNING && message != nullptr) {
    std::string line{message};
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) kept().push_back(std::move(line));
  }
}

}  // namespace

DriverLog::DriverLog() {
  mongoc_log_trace_disable();
  mongoc_log_set_handler(keepWarnings, nullptr);
}

// A null handler turns libmongoc's logging off rather than restoring its default; lines already
// kept remain.
DriverLog::~DriverLog() { mongoc_log_set_handler(nullptr, nullptr); }

void DriverLog::clear() { kept().clear(); }

std::vector<std::string> DriverLog::take() { return std::exchange(kept(), {}); }
