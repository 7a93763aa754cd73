#include "core/worker_command.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kWorkerFlag = "--driver-side";

}  // namespace

std::vector<std::string> workerArguments(std::chrono::steady_clock::time_point deadline) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  return {kWorkerFlag, std::to_string(ticks.count())};
}

std::optional<std::chrono::steady_clock::time_point> workerDeadline(int argc, char* argv[]) {
  if (argc != 3 || std::strcmp(argv[1], kWorkerFlag) != 0) return std::nullopt;
  const std::string_view text{argv[2]};
  long long ticks = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return std::chrono::steady_clock::time_point{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds{ticks})};
}
