// Windows: the tool speaks UTF-8 everywhere inside. A console gets UTF-16
// through WriteConsoleW, so the Chinese text shows whatever the console's
// code page; pipes and files get the UTF-8 bytes unchanged, as on Linux.

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "core/worker_command.h"

// kernel32 has it since Windows Vista, and mingw-w64's import library has
// it, but mingw-w64 10's werapi.h does not compile (HREPORT is never
// declared) and lacks the flags.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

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

// writeText without the heap: a console gets the text in pieces converted on
// the stack, cut between characters.
void writeTextNow(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (!isConsole(handle)) {
    writeBytes(handle, text);
    return;
  }
  while (!text.empty()) {
    std::size_t cut = std::min<std::size_t>(text.size(), 1024);
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    if (cut == 0) cut = std::min<std::size_t>(text.size(), 1024);  // no character start: as is
    wchar_t wide[1024];
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(cut), wide,
                                      static_cast<int>(std::size(wide)));
    DWORD written = 0;
    if (n <= 0 || !WriteConsoleW(handle, wide, static_cast<DWORD>(n), &written, nullptr)) return;
    text.remove_prefix(cut);
  }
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
    // Counted, not converted: no allocation (a LastWord waits here too).
    received += static_cast<std::size_t>(WideCharToMultiByte(
        CP_UTF8, 0, chunk.data(), static_cast<int>(chunk.size()), nullptr, 0, nullptr, nullptr));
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

HANDLE reportHandle = INVALID_HANDLE_VALUE;  // In a worker: where its reports go.

// No "has stopped working" dialog, no "insert a disk" box: a crash ends
// the process. Children inherit the mode.
void quietErrors() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

// WerSetFlags' flags as the Windows SDK's werapi.h defines them.
constexpr DWORD kWerNoHeap = 0x1;          // WER_FAULT_REPORTING_FLAG_NOHEAP
constexpr DWORD kWerNoUi = 0x20;           // WER_FAULT_REPORTING_NO_UI
constexpr DWORD kWerNoHeapOnQueue = 0x40;  // WER_FAULT_REPORTING_FLAG_NO_HEAP_ON_QUEUE

// The last word on an exception that nothing handled (an access violation
// in the driver, on any thread): the process ends here with the exception's
// code as its exit code, which is what Supervisor reports. The system's own
// handling, which would hand the process to Windows Error Reporting (a
// queued report, an administrator's LocalDumps, a JIT debugger), never runs.
LONG WINAPI endWithoutReport(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;  // not reached; would end the process as well
}

// The console process's last word (onCrash): the first crash speaks, one on
// another thread meanwhile waits for the process's end. Exit status 0, as on
// every other path of a run.
platform::LastWord lastWord = nullptr;
volatile LONG crashing = 0;

[[noreturn]] void speakAndEnd(const char* what) {
  if (InterlockedExchange(&crashing, 1) != 0) {
    for (;;) Sleep(INFINITE);
  }
  lastWord(what);
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) Sleep(INFINITE);  // TerminateProcess does not return for this process.
}

LONG WINAPI speakOnException(EXCEPTION_POINTERS* exception) {
  // "exception 0xC0000005", as Supervisor names a worker's; no snprintf here.
  char what[] = "exception 0x00000000";
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  for (char* digit = what + sizeof what - 2; code != 0; code >>= 4, --digit) {
    *digit = "0123456789ABCDEF"[code & 0xF];
  }
  speakAndEnd(what);
}

void speakOnAbort(int /*signal*/) { speakAndEnd("SIGABRT"); }

/// Owns one handle.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The system's words for an error code (FormatMessageW, in the user's
// language), without the line end and the full stop that end them.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text != nullptr ? std::wstring{text, n} : std::wstring{};
  if (text != nullptr) LocalFree(text);
  constexpr std::wstring_view kEnds = L" \t\r\n.\u3002";  // U+3002: the ideographic full stop.
  while (!words.empty() && kEnds.find(words.back()) != std::wstring_view::npos) words.pop_back();
  return words.empty() ? "Windows error " + std::to_string(code) : toUtf8(words);
}

// Which call failed and why, in the system's words, with the code to search
// for: "CreatePipe: Access is denied (error 5)".
std::string lastError(const char* call) {
  const DWORD code = GetLastError();
  const std::string words = systemMessage(code);
  const std::string number = std::to_string(code);
  return std::string{call} + ": " +
         (words.starts_with("Windows error ") ? words : words + " (error " + number + ")");
}

std::wstring quoted(const std::wstring& arg) {
  // Our arguments hold no quotes or backslashes before a quote; the path
  // is quoted for its blanks.
  return L"\"" + arg + L"\"";
}

class WindowsWorker final : public platform::Worker {
 public:
  WindowsWorker(Handle job, Handle process, Handle reports, Handle input)
      : job_(std::move(job)),
        process_(std::move(process)),
        reports_(std::move(reports)),
        input_(std::move(input)) {
    reader_ = std::thread{[this] { readReports(); }};
  }
  WindowsWorker(const WindowsWorker&) = delete;
  WindowsWorker& operator=(const WindowsWorker&) = delete;

  // The job's last handle closes with it, and the job then ends the worker.
  ~WindowsWorker() override {
    kill();
    {
      const std::lock_guard lock{mutex_};
      stopping_ = true;
      taken_.notify_all();
    }
    // Its read ends once the worker, the pipe's last writer, is gone.
    reader_.join();
  }

  Arrival read(Clock::time_point until, std::string& bytes) override {
    std::unique_lock lock{mutex_};
    arrived_.wait_until(lock, until, [this] { return !pending_.empty() || ended_; });
    if (pending_.empty()) return ended_ ? Arrival::kEnd : Arrival::kNothing;
    bytes += pending_;
    pending_.clear();
    taken_.notify_all();
    return Arrival::kBytes;
  }

  void closeInput() override { input_.reset(); }

  void kill() override { TerminateProcess(process_.get(), 1); }

  std::size_t residentBytes() override {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(process_.get(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
  }

  std::optional<platform::ProcessEnd> waitEnd(Clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    const DWORD ms = static_cast<DWORD>(std::max<long long>(0, left.count()));
    if (WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return platform::EndUnknown{};
    if (code < 0xC0000000u) return platform::Exited{code};
    return platform::EndedByException{code};
  }

 private:
  // An anonymous pipe has no read that ends at a time, so a thread of its
  // own reads, and read() waits for what it took. A worker that floods its
  // reports is held by the pipe, as on POSIX.
  static constexpr std::size_t kMaxPending = std::size_t{64} * 1024;

  void readReports() {
    for (;;) {
      char buffer[4096];
      DWORD n = 0;
      const bool got = ReadFile(reports_.get(), buffer, sizeof buffer, &n, nullptr) && n > 0;
      std::unique_lock lock{mutex_};
      if (!got) {
        ended_ = true;
        arrived_.notify_all();
        return;
      }
      pending_.append(buffer, n);
      arrived_.notify_all();
      taken_.wait(lock, [this] { return pending_.size() < kMaxPending || stopping_; });
      if (stopping_) return;
    }
  }

  Handle job_;
  Handle process_;
  Handle reports_;
  Handle input_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // Bytes, or the end.
  std::condition_variable taken_;    // Room for more, or stopping.
  std::string pending_;              // Read but not yet taken.
  bool ended_ = false;               // No more bytes will come.
  bool stopping_ = false;
  std::thread reader_;
};

// The job that holds the worker, or null with `why` said.
Handle workerJob(std::string& why) {
  Handle job{CreateJobObjectW(nullptr, nullptr)};
  if (!job) {
    why = lastError("CreateJobObjectW");
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                            JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limits.ProcessMemoryLimit = platform::kWorkerMemoryBytes;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    why = lastError("SetInformationJobObject");
    job.reset();
  }
  return job;
}

std::unique_ptr<platform::Worker> startWorker(const std::vector<std::string>& arguments,
                                              std::string& why) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      why = lastError("GetModuleFileNameW");
      return nullptr;
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::wstring commandLine = quoted(path);
  for (const std::string& arg : arguments) commandLine += L" " + quoted(toWide(arg));

  // Each pipe's worker end is inheritable, and only those are handed on.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE reportsRead = nullptr;
  HANDLE reportsWrite = nullptr;
  HANDLE inputRead = nullptr;
  HANDLE inputWrite = nullptr;
  if (!CreatePipe(&reportsRead, &reportsWrite, &inheritable, 0)) {
    why = lastError("CreatePipe");
    return nullptr;
  }
  Handle reports{reportsRead};
  Handle childReports{reportsWrite};
  if (!CreatePipe(&inputRead, &inputWrite, &inheritable, 0)) {
    why = lastError("CreatePipe");
    return nullptr;
  }
  Handle childInput{inputRead};
  Handle input{inputWrite};
  SetHandleInformation(reports.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(input.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nothing{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr)};
  if (!nothing || nothing.get() == INVALID_HANDLE_VALUE) {
    why = lastError("CreateFileW(NUL)");
    return nullptr;
  }
  Handle job = workerJob(why);
  if (!job) return nullptr;

  HANDLE handed[] = {childInput.get(), childReports.get(), nothing.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributeStorage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    why = lastError("InitializeProcThreadAttributeList");
    return nullptr;
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                 sizeof handed, nullptr, nullptr)) {
    why = lastError("UpdateProcThreadAttribute");
    DeleteProcThreadAttributeList(attributes);
    return nullptr;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput.get();
  startup.StartupInfo.hStdOutput = childReports.get();
  startup.StartupInfo.hStdError = nothing.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job: it must not run a moment outside it.
  const BOOL created =
      CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     nullptr, &startup.StartupInfo, &info);
  DeleteProcThreadAttributeList(attributes);
  if (!created) {
    why = lastError("CreateProcessW");
    return nullptr;
  }
  Handle process{info.hProcess};
  Handle thread{info.hThread};
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    why = lastError("AssignProcessToJobObject");
    TerminateProcess(process.get(), 1);
    return nullptr;
  }
  ResumeThread(thread.get());
  return std::make_unique<WindowsWorker>(std::move(job), std::move(process), std::move(reports),
                                         std::move(input));
}

}  // namespace

namespace platform {

// A crash of either process must not leave its memory (the connection
// string, password and all) in a crash dump. What a program can do without
// administrator rights:
// - an unhandled exception ends the process before Windows Error Reporting
//   is called (endWithoutReport): no report, no dump, whatever LocalDumps
//   says. This covers what a server's reply has made the driver do so far
//   (an access violation, on whichever of its threads);
// - what still reaches WER bypasses every handler: a fail-fast
//   (__fastfail, RaiseFailFastException; heap corruption that the system
//   heap detects; MSVC's stack-cookie and mingw-w64's fortified buffer
//   checks, while our stack protector ends the process itself:
//   stack_guard_windows.cpp), or a stack too broken or exhausted to run the
//   filter.
//   Nothing in the process keeps those from WER; for them WerSetFlags asks
//   for reports without the heap, where the driver keeps its copies of the
//   string, also when queued, and without UI. Which dump an administrator's
//   LocalDumps writes then remains the organisation's choice;
// - no error dialog or critical-error box (the error mode, which the worker
//   also gets from the job object).
// Not used: WerAddExcludedApplication (a lasting per-user registry entry for
// every program of this name, in wer.dll); WerRegisterExcludedMemoryBlock
// (Windows 10 1703 and later, and the copies of the string are in blocks the
// driver allocates, which the tool cannot list).
//
// DLLs: the .exe's static imports are KnownDLLs, which come from System32 in any
// case; the other system DLLs are delay-loaded (cmake/windows.cmake) and so
// come after this, as do the providers that secur32 and advapi32 load. The
// search for all of them is System32 alone from here on, and the working
// folder is out of it for any call that names no search path.
void protectProcess() {
  SetDllDirectoryW(L"");
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  quietErrors();
  SetUnhandledExceptionFilter(endWithoutReport);
  WerSetFlags(kWerNoHeap | kWerNoHeapOnQueue | kWerNoUi);
}

// The worker is started anew and keeps endWithoutReport. The filter is still
// this process's last stop before Windows Error Reporting: the last word
// ends the process too, whatever it meets.
void onCrash(LastWord word) {
  lastWord = word;
  SetUnhandledExceptionFilter(speakOnException);
  // abort(), and std::terminate() through it, raises the C library's
  // SIGABRT and ends the process with no exception.
  (void)signal(SIGABRT, speakOnAbort);
}

std::unique_ptr<Worker> Worker::start(Entry /*entry*/, Clock::time_point deadline,
                                      std::string& why) {
  std::unique_ptr<Worker> worker;
  // Once more if the system refused: under Wine a process start can fail
  // now and then (Windows error 1359) and work at once after.
  for (int attempt = 0; attempt < 2 && !worker; ++attempt) {
    worker = startWorker(workerArguments(deadline), why);
  }
  return worker;
}

void becomeWorker() {
  const HANDLE self = GetCurrentProcess();
  DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &reportHandle, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  // The C library's descriptors 1 and 2, and the standard handles, now lead
  // nowhere: the driver prints through the former.
  const int nothing = _open("NUL", _O_WRONLY);
  if (nothing >= 0) {
    _dup2(nothing, 1);
    _dup2(nothing, 2);
    _close(nothing);
  }
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
}

void writeReport(std::string_view bytes) {
  if (reportHandle != INVALID_HANDLE_VALUE) writeBytes(reportHandle, bytes);
}

void closeReports() {
  if (reportHandle != INVALID_HANDLE_VALUE) CloseHandle(reportHandle);
  reportHandle = INVALID_HANDLE_VALUE;
}

void writeStdout(std::string_view text) { writeText(STD_OUTPUT_HANDLE, text); }

void writeStderr(std::string_view text) { writeText(STD_ERROR_HANDLE, text); }

void writeStdoutNow(std::string_view text) { writeTextNow(STD_OUTPUT_HANDLE, text); }

void writeStderrNow(std::string_view text) { writeTextNow(STD_ERROR_HANDLE, text); }

void awaitLine(std::size_t limit) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
  if (isConsole(input)) {
    awaitConsoleLine(input, limit);
  } else {
    awaitByteLine(input, limit);
  }
}

void awaitInputEnd() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
  char buffer[4096];
  DWORD n = 0;
  // To the end of input or a broken pipe.
  while (ReadFile(input, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
}

SocketError socketError(int code) {
  // winsock2.h's codes; it cannot follow windows.h here.
  constexpr int kConnectionReset = 10054;  // WSAECONNRESET
  constexpr int kTimedOut = 10060;         // WSAETIMEDOUT
  constexpr int kRefused = 10061;          // WSAECONNREFUSED
  constexpr int kNetworkUnreachable = 10051;
  constexpr int kHostUnreachable = 10065;
  switch (code) {
    case kRefused:
    // A connect that select() reports as failed: the driver (2.5.0) keeps
    // WSAECONNRESET, or the thread's last error, which select() has cleared.
    case kConnectionReset:
    case 0:
      return SocketError::kRefused;
    case kTimedOut:
      return SocketError::kTimedOut;
    case kNetworkUnreachable:
    case kHostUnreachable:
      return SocketError::kUnreachable;
    default:
      return SocketError::kOther;
  }
}

std::string socketErrorText(int code) {
  // FormatMessageW knows the WSAE codes; the number goes along, to search for.
  const std::string number = "socket error " + std::to_string(code);
  const std::string words = systemMessage(static_cast<DWORD>(code));
  return words.starts_with("Windows error ") ? "Windows " + number : words + " (" + number + ")";
}

// SIO_TCP_INFO needs Windows 10 1703, and Wine has none: SChannel's "TLS
// handshake failed." is read as it stands.
PeerSent peerSent(std::intptr_t /*descriptor*/) { return PeerSent::kUnknown; }

const bool kTlsIsSchannel = true;

FileStart readFileStart(std::string_view utf8Path, std::size_t limit) {
  FileStart start;
  const std::wstring path = toWide(utf8Path);
  // Shared as the driver's fopen() shares it: a file open elsewhere still opens.
  const Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder does not open as a file, with "Access is denied".
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      start.found = FileStart::Found::kFolder;
    } else {
      start.error = systemMessage(error);
    }
    return start;
  }
  start.found = FileStart::Found::kFile;
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || GetFileSizeEx(file.get(), &size) == 0 ||
      size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) {
    return start;  // A device, a pipe, or a larger file: it opened.
  }
  const auto bytes = static_cast<std::size_t>(size.QuadPart);
  // One byte more than its size: a file that grew meanwhile is only opened.
  start.bytes.resize(bytes + 1);
  std::size_t got = 0;
  while (got < start.bytes.size()) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(start.bytes.size() - got, 1u << 20));
    if (ReadFile(file.get(), start.bytes.data() + got, ask, &n, nullptr) == 0) {
      start.found = FileStart::Found::kUnreadable;
      start.error = systemMessage(GetLastError());
      break;
    }
    if (n == 0) break;
    got += n;
  }
  start.whole = start.found == FileStart::Found::kFile && got <= bytes;
  // What is not handed over is zeroed: it may be a key.
  if (!start.whole) std::fill(start.bytes.begin(), start.bytes.end(), '\0');
  start.bytes.resize(start.whole ? got : 0);
  return start;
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

std::tm localTime(std::time_t t) {
  std::tm local{};
  (void)localtime_s(&local, &t);  // Fails only on a time before 1970 or after 3000.
  return local;
}

}  // namespace platform
