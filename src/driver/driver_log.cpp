#include "driver/driver_log.h"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// The driver's handler is process-wide, and so is what it captures.
struct Kept {
  std::mutex mutex;
  std::vector<std::string> lines;
};

Kept& kept() {
  // Never destroyed: a monitoring thread may still log while the process
  // ends.
  static Kept* const instance = new Kept;
  return *instance;
}

void keepWarnings(mongoc_log_level_t level, const char* /*domain*/, const char* message, void*) {
  if (level > MONGOC_LOG_LEVEL_WARNING || message == nullptr) return;
  std::string line{message};
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  Kept& k = kept();
  const std::lock_guard lock{k.mutex};
  // A retried step logs the same warning again; once tells the operator all.
  if (std::find(k.lines.begin(), k.lines.end(), line) == k.lines.end()) {
    k.lines.push_back(std::move(line));
  }
}

}  // namespace

DriverLog::DriverLog() {
  mongoc_log_trace_disable();
  mongoc_log_set_handler(keepWarnings, nullptr);
}

DriverLog::~DriverLog() { mongoc_log_set_handler(nullptr, nullptr); }

void DriverLog::clear() {
  Kept& k = kept();
  const std::lock_guard lock{k.mutex};
  k.lines.clear();
}

std::vector<std::string> DriverLog::take() {
  Kept& k = kept();
  const std::lock_guard lock{k.mutex};
  return std::exchange(k.lines, {});
}
