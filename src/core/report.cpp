#include "core/report.h"

namespace {

// Kind, step, and the text's length.
constexpr std::size_t kHeader = 6;

bool knownKind(char c) {
  switch (static_cast<ReportKind>(c)) {
    case ReportKind::kClientMade:
    case ReportKind::kStepDone:
    case ReportKind::kConnectFailed:
    case ReportKind::kStepsFailed:
    case ReportKind::kSucceeded:
      return true;
  }
  return false;
}

std::size_t textLength(std::string_view header) {
  std::uint32_t n = 0;
  for (std::size_t i = kHeader - 1; i >= 2; --i) n = n << 8 | static_cast<unsigned char>(header[i]);
  return n;
}

}  // namespace

std::string encodeReport(const Report& report) {
  std::string text = report.text.substr(0, kMaxReportText);
  std::string bytes;
  bytes.reserve(kHeader + text.size());
  bytes += static_cast<char>(report.kind);
  bytes += static_cast<char>(report.step);
  auto n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i, n >>= 8) bytes += static_cast<char>(n & 0xFF);
  bytes += text;
  return bytes;
}

bool ReportReader::broken() const {
  if (buffer_.empty()) return false;
  if (!knownKind(buffer_[0])) return true;
  return buffer_.size() >= kHeader && textLength(buffer_) > kMaxReportText;
}

std::optional<Report> ReportReader::next() {
  if (broken() || buffer_.size() < kHeader) return std::nullopt;
  const std::size_t length = textLength(buffer_);
  if (buffer_.size() < kHeader + length) return std::nullopt;
  Report report{static_cast<ReportKind>(buffer_[0]), buffer_.substr(kHeader, length),
                static_cast<std::uint8_t>(buffer_[1])};
  buffer_.erase(0, kHeader + length);
  return report;
}
