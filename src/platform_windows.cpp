// Windows: the tool speaks UTF-8 everywhere inside. A console gets UTF-16
// through WriteConsoleW, so the Chinese text shows whatever the console's
// code page; pipes and files get the UTF-8 bytes unchanged, as on Linux.

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>

#include "platform.h"

namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Invalid UTF-8 becomes U+FFFD rather than failing the whole text.
std::wstring toWide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

void writeBytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), want, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void writeText(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  if (isConsole(handle)) {
    const std::wstring wide = toWide(text);
    DWORD written = 0;
    if (!wide.empty() &&
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      return;
    }
  }
  writeBytes(handle, text);
}

// A console in line mode returns a typed line once Enter is pressed (Ctrl+Z
// then Enter arrives as U+001A, CR, LF); in raw mode Enter is a lone CR.
void awaitConsoleLine(HANDLE input, std::size_t limit) {
  wchar_t buffer[1024];
  std::size_t received = 0;
  while (received < limit) {
    DWORD n = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &n, nullptr) ||
        n == 0) {
      return;
    }
    const std::wstring_view chunk{buffer, n};
    if (chunk.front() == L'\x1a') return;  // Ctrl+Z: end of input
    if (chunk.find_first_of(L"\r\n") != std::wstring_view::npos) return;
    received += toUtf8(chunk).size();
  }
}

void awaitByteLine(HANDLE input, std::size_t limit) {
  char buffer[4096];
  std::size_t received = 0;
  while (received < limit) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - received));
    DWORD n = 0;
    if (!ReadFile(input, buffer, want, &n, nullptr) || n == 0) return;  // end, broken pipe
    if (std::memchr(buffer, '\n', n) != nullptr) return;
    received += n;
  }
}

}  // namespace

namespace platform {

void writeStdout(std::string_view text) { writeText(STD_OUTPUT_HANDLE, text); }

void writeStderr(std::string_view text) { writeText(STD_ERROR_HANDLE, text); }

void awaitLine(std::size_t limit) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
  if (isConsole(input)) {
    awaitConsoleLine(input, limit);
  } else {
    awaitByteLine(input, limit);
  }
}

std::string environment(const char* name) {
  const std::wstring wideName = toWide(name);
  if (wideName.empty()) return {};
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};   // unset, or set to nothing
    if (n < value.size()) {  // fitted: n excludes the terminator
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // too small: n is the size needed
  }
}

// Sockets are not handles of the C library's descriptor table here, so a
// closed standard stream cannot end up as one.
void claimStandardStreams() {}

// Not ExitProcess: it would run DLL detach code, which can wait for a lock
// that a thread stuck in the driver holds.
void endProcess(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // Not reached.
}

std::tm localTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace platform
