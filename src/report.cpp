#include "report.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kHeader = 5;
constexpr const char* kWorkerFlag = "--driver-side";

bool knownKind(char c) {
  switch (static_cast<ReportKind>(c)) {
    case ReportKind::kStepDone:
    case ReportKind::kConnected:
    case ReportKind::kConnectFailed:
    case ReportKind::kStepsFailed:
    case ReportKind::kSucceeded:
      return true;
  }
  return false;
}

std::size_t textLength(std::string_view header) {
  std::uint32_t n = 0;
  for (std::size_t i = 4; i >= 1; --i) n = n << 8 | static_cast<unsigned char>(header[i]);
  return n;
}

}  // namespace

std::string encodeReport(const Report& report) {
  std::string text = report.text.substr(0, kMaxReportText);
  std::string bytes;
  bytes.reserve(kHeader + text.size());
  bytes += static_cast<char>(report.kind);
  auto n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i, n >>= 8) bytes += static_cast<char>(n & 0xFF);
  bytes += text;
  return bytes;
}

bool ReportReader::broken() const {
  if (buffer_.empty()) return false;
  if (!knownKind(buffer_[0])) return true;
  // Judged from the header alone, without waiting for an oversized text.
  return buffer_.size() >= kHeader && textLength(buffer_) > kMaxReportText;
}

std::optional<Report> ReportReader::next() {
  if (broken() || buffer_.size() < kHeader) return std::nullopt;
  const std::size_t length = textLength(buffer_);
  if (buffer_.size() < kHeader + length) return std::nullopt;
  Report report{static_cast<ReportKind>(buffer_[0]), buffer_.substr(kHeader, length)};
  buffer_.erase(0, kHeader + length);
  return report;
}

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
