#include "console/last_word.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "core/catalogue.h"
#include "core/log.h"
#include "core/platform.h"

namespace {

using last_word::Stage;

// A crash's line for each place of the run (Progress): a failure of the
// connect, of each step, after every step. Each without its stamp and the
// crash's name and ")\n", the end of every one (crashLine).
constexpr std::size_t kPlaces = kIndexCatalogue.size() + 2;
std::array<std::string, kPlaces> heads;
constexpr std::string_view kTail = ")\n";

std::size_t placeOf(const Progress& progress) {
  return progress.clientMade ? 1 + std::min(progress.step, kIndexCatalogue.size()) : 0;
}

// What a crash writes now, in one word that the crash reads whole: the
// stage, and the place of the run.
std::atomic<unsigned> now{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The stamp: localtime is not async-signal-safe (it takes the C library's
// time zone lock and may read files), so the crash stamps its line with the
// wall clock (system_clock: clock_gettime, which is async-signal-safe, or
// GetSystemTimePreciseAsFileTime) plus the local clock's offset from UTC,
// kept up to date by each track() (a summer time change in the few seconds
// since shows the old offset).
std::atomic<std::int64_t> utcOffset{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void takeOffset() {
  const std::int64_t utc = wallSeconds();
  utcOffset.store(clockSeconds(platform::localTime(static_cast<std::time_t>(utc))) - utc);
}

last_word::Watcher watcher = nullptr;

// Only one crash speaks (platform::onCrash), so one line buffer serves.
char line[1024];

void speak(const char* what) {
  const unsigned state = now.load();
  const auto stage = static_cast<Stage>(state >> 8);
  const std::string& head = heads[state & 0xFF];
  const std::size_t whatBytes = std::strlen(what);
  if (stage == Stage::kRunning || stage == Stage::kSucceeded) {
    char stamp[kStampBytes];
    writeStamp(wallSeconds() + utcOffset.load(), stamp);
    std::size_t n = 0;
    for (const std::string_view part :
         {std::string_view{stamp, kStampBytes}, std::string_view{head},
          std::string_view{what, whatBytes}, kTail}) {
      const std::size_t fits = std::min(part.size(), sizeof line - kTail.size() - n);
      std::memcpy(line + n, part.data(), fits);
      n += fits;
    }
    platform::writeStderrNow({line, n});
  }
  switch (stage) {
    case Stage::kRunning:
    case Stage::kSucceeded:
    case Stage::kFailed:
      platform::writeStdoutNow(last_word::kFailureSummary);
      platform::writeStdoutNow(last_word::kPrompt);
      break;
    case Stage::kSummaryWritten:
      platform::writeStdoutNow(last_word::kPrompt);
      break;
    case Stage::kPromptWritten:
      break;
  }
  platform::awaitLine(last_word::kMaxLineBytes);
}

}  // namespace

namespace last_word {

void begin() {
  for (std::size_t place = 0; place < kPlaces; ++place) {
    const Progress progress{place > 0, place > 0 ? place - 1 : 0};
    std::string full = crashLine(progress, "");  // "... unexpectedly ()"
    full.pop_back();
    // As a log line shows it: escaped where it needs be, the stamp off.
    heads[place] = formatLogLine(std::tm{}, full).substr(kStampBytes);
    heads[place].pop_back();  // its line end: kTail's
  }
  takeOffset();
  now.store(0);
  // An exception nothing catches aborts without the C++ runtime's words on
  // stderr, which holds log lines only: the last word names it (SIGABRT).
  std::set_terminate([] { std::abort(); });
  platform::onCrash(speak);
}

void track(Stage stage, const Progress& progress) {
  const std::size_t place =
      stage == Stage::kSucceeded ? placeOf({true, kIndexCatalogue.size()}) : placeOf(progress);
  takeOffset();
  now.store(static_cast<unsigned>(stage) << 8 | static_cast<unsigned>(place));
  if (watcher != nullptr) watcher(stage, progress);
}

void watch(Watcher w) { watcher = w; }

}  // namespace last_word
