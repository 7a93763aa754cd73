#include "planted_fault.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "console/last_word.h"
#include "core/platform.h"

namespace {

std::string place;
std::string kind;

[[noreturn]] void crash() {
  if (kind == "access") {
    *static_cast<volatile int*>(nullptr) = 1;
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "throw") {
    throw std::runtime_error{"planted"};
  } else if (kind == "thread") {
    std::thread{[] { *static_cast<volatile int*>(nullptr) = 1; }}.join();
#ifdef _WIN32
  } else if (kind == "exception") {
    RaiseException(0xE0000023, 0, 0, nullptr);
#else
  } else if (kind == "SIGBUS") {
    (void)std::raise(SIGBUS);
  } else if (kind == "SIGFPE") {
    (void)std::raise(SIGFPE);
  } else if (kind == "SIGILL") {
    (void)std::raise(SIGILL);
#endif
  }
  std::_Exit(99);  // An unknown kind, or a crash that did not end the process.
}

std::string placeOf(last_word::Stage stage, const Progress& progress) {
  switch (stage) {
    case last_word::Stage::kRunning:
      return progress.step > 0 ? "step " + std::to_string(progress.step) : "client";
    case last_word::Stage::kSucceeded:
      return "succeeded";
    case last_word::Stage::kFailed:
      return "failed";
    case last_word::Stage::kSummaryWritten:
      return "summary";
    case last_word::Stage::kPromptWritten:
      return "prompt";
  }
  return {};
}

}  // namespace

void plantFaults() {
  const std::string fault = platform::environment("ENSURE_INDEXES_FAULT");
  const std::size_t blank = fault.rfind(' ');
  if (blank == std::string::npos) return;
  place = fault.substr(0, blank);
  kind = fault.substr(blank + 1);
  if (place == "start") crash();
  last_word::watch([](last_word::Stage stage, const Progress& progress) {
    if (placeOf(stage, progress) == place) crash();
  });
}
