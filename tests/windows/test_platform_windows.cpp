// platform_windows.cpp with its standard handles swapped for pipes. The
// console side is covered by console_test.sh, in a real console.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform.h"

namespace {

using namespace std::chrono_literals;

// Only guards against a hang: a call that should return gets this long.
constexpr auto kHang = 10s;

class Pipe {
 public:
  Pipe() { EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 0)); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  HANDLE read() const { return read_; }
  HANDLE write() const { return write_; }
  void closeRead() { close(read_); }
  void closeWrite() { close(write_); }

  void send(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  std::string drain() {
    std::string all;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    return all;
  }

 private:
  static void close(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
  }
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// Points one standard handle elsewhere for the life of the object.
class Redirect {
 public:
  Redirect(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which, handle);
  }
  ~Redirect() { SetStdHandle(which_, saved_); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

struct Output {
  std::string out;
  std::string err;
};

// What `act` writes to standard output and standard error, read as it comes
// so that a large write cannot fill the pipe.
Output capture(const std::function<void()>& act) {
  Pipe out;
  Pipe err;
  auto outText = std::async(std::launch::async, [&] { return out.drain(); });
  auto errText = std::async(std::launch::async, [&] { return err.drain(); });
  {
    Redirect toOut(STD_OUTPUT_HANDLE, out.write());
    Redirect toErr(STD_ERROR_HANDLE, err.write());
    act();
  }
  out.closeWrite();
  err.closeWrite();
  return {outText.get(), errText.get()};
}

bool finishes(std::future<void>& running, std::chrono::milliseconds within) {
  return running.wait_for(within) == std::future_status::ready;
}

// --- writeStdout / writeStderr ------------------------------------------------

TEST(WriteTest, PipesGetTheUtf8BytesUnchangedOnTheirOwnStream) {
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"line ends stay LF", "one\ntwo\n\n"},
      {"Chinese and marks",
       "\n程式執行發生錯誤，請查看上方錯誤訊息。\n❌ ✅ 按 Enter 鍵結束程式...\n"},
      {"bytes that are not UTF-8", "\xff\xfe\x80 \xe7\xa8\n"},
      {"larger than any pipe buffer", std::string(300000, 'x') + "\n"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const Output toOut = capture([&] { platform::writeStdout(text); });
    EXPECT_EQ(toOut.out, text);
    EXPECT_EQ(toOut.err, "");
    const Output toErr = capture([&] { platform::writeStderr(text); });
    EXPECT_EQ(toErr.err, text);
    EXPECT_EQ(toErr.out, "");
  }
}

// Log lines from different threads must not interleave: a message-mode pipe
// keeps each WriteFile as a message of its own.
TEST(WriteTest, EachCallIsOneWrite) {
  const std::wstring name =
      L"\\\\.\\pipe\\ensure-indexes-one-write-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                         0, 1 << 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const HANDLE client =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  {
    Redirect toOut(STD_OUTPUT_HANDLE, client);
    platform::writeStdout("2026/01/02 03:04:05 ❌ first\n");
    platform::writeStdout("second\n");
  }
  CloseHandle(client);

  std::vector<std::string> messages;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(server, buffer, sizeof buffer, &n, nullptr)) messages.emplace_back(buffer, n);
  CloseHandle(server);
  EXPECT_EQ(messages, (std::vector<std::string>{"2026/01/02 03:04:05 ❌ first\n", "second\n"}));
}

TEST(WriteTest, UnusableHandlesAreIgnored) {
  Pipe unread;
  unread.closeRead();
  const std::vector<std::pair<const char*, HANDLE>> handles = {
      {"invalid", INVALID_HANDLE_VALUE},
      {"none", nullptr},
      {"pipe nobody reads", unread.write()},
  };
  for (const auto& [name, handle] : handles) {
    SCOPED_TRACE(name);
    Redirect out(STD_OUTPUT_HANDLE, handle);
    Redirect err(STD_ERROR_HANDLE, handle);
    auto running = std::async(std::launch::async, [] {
      platform::writeStdout("text\n");
      platform::writeStderr("text\n");
    });
    EXPECT_TRUE(finishes(running, kHang));
  }
}

// --- awaitLine / awaitInputEnd ---------------------------------------------------

struct StdinCase {
  const char* name;
  std::string input;
  bool endOfInput;  // the writer closes its end after the input
  std::size_t limit;
  bool ends;
};

TEST(AwaitLineTest, RedirectedInput) {
  const std::string big(10000, 'x');  // more than one read
  const std::vector<StdinCase> cases = {
      {"empty input", "", true, 65536, true},
      {"text, then end of input", "abc", true, 65536, true},
      {"a line", "yes\n", false, 65536, true},
      {"Enter alone", "\n", false, 65536, true},
      {"CR LF", "\r\n", false, 65536, true},
      {"line end inside the text", "ab\ncd", false, 65536, true},
      {"text without a line end", "abc", false, 65536, false},
      {"a CR is no line end", "abc\r", false, 65536, false},
      {"limit reached", "abcd", false, 4, true},
      {"one short of the limit", "abc", false, 4, false},
      {"limit reached over several reads", big, false, big.size(), true},
      {"one short over several reads", big.substr(1), false, big.size(), false},
  };
  for (const StdinCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    auto writer = std::async(std::launch::async, [&] { pipe.send(c.input); });
    Redirect in(STD_INPUT_HANDLE, pipe.read());
    auto waiting = std::async(std::launch::async, [&] { platform::awaitLine(c.limit); });
    writer.get();
    if (c.endOfInput) pipe.closeWrite();
    if (c.ends) {
      EXPECT_TRUE(finishes(waiting, kHang)) << "still waiting";
    } else {
      EXPECT_FALSE(finishes(waiting, 500ms)) << "returned without a line";
    }
    pipe.closeWrite();  // releases a wait that should not have ended
    EXPECT_TRUE(finishes(waiting, kHang));
  }
}

// The worker's wait: a line does not end it, the end of input does.
TEST(AwaitInputEndTest, EndsAtTheEndOfInputOnly) {
  Pipe pipe;
  Redirect in(STD_INPUT_HANDLE, pipe.read());
  auto waiting = std::async(std::launch::async, [] { platform::awaitInputEnd(); });
  pipe.send("yes\n");
  EXPECT_FALSE(finishes(waiting, 500ms)) << "returned at a line end";
  pipe.closeWrite();
  EXPECT_TRUE(finishes(waiting, kHang));
}

TEST(AwaitLineTest, NoUsableInputEndsAtOnce) {
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  const std::vector<std::pair<const char*, HANDLE>> handles = {
      {"NUL device", nul},
      {"invalid", INVALID_HANDLE_VALUE},
      {"none", nullptr},
  };
  for (const auto& [name, handle] : handles) {
    SCOPED_TRACE(name);
    Redirect in(STD_INPUT_HANDLE, handle);
    auto waiting = std::async(std::launch::async, [] { platform::awaitLine(65536); });
    EXPECT_TRUE(finishes(waiting, kHang));
    auto waitingForEnd = std::async(std::launch::async, [] { platform::awaitInputEnd(); });
    EXPECT_TRUE(finishes(waitingForEnd, kHang));
  }
  CloseHandle(nul);
}

// --- environment ------------------------------------------------------------------

TEST(EnvironmentTest, ReadsTheWideEnvironmentAsUtf8) {
  const wchar_t* name = L"ENSURE_INDEXES_TEST_VALUE";
  const std::wstring longValue = std::wstring(300, L'k') + L"\u5bc6";
  const struct {
    const char* name;
    const wchar_t* value;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"unset", nullptr, ""},
      {"empty", L"", ""},
      {"ASCII URI", L"mongodb://user:pw@host:27017/?tls=true",
       "mongodb://user:pw@host:27017/?tls=true"},
      {"non-ASCII password and host",
       L"mongodb://\u7528\u6236:p\u00e4ss\u5bc6\u78bc\U0001F511@\u4e3b\u6a5f.example/",
       "mongodb://用戶:päss密碼🔑@主機.example/"},
      {"longer than the first buffer", longValue.c_str(), std::string(300, 'k') + "密"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetEnvironmentVariableW(name, c.value) || c.value == nullptr);
    EXPECT_EQ(platform::environment("ENSURE_INDEXES_TEST_VALUE"), c.expected);
  }
  SetEnvironmentVariableW(name, nullptr);
}

// --- localTime ------------------------------------------------------------------

// The system's words for a socket error, as FormatMessageW gives them, and
// the number to search for: not "Windows socket error 10054" alone.
TEST(SocketErrorTest, SaysWhatTheSystemSays) {
  // Codes that Wine's message table knows too.
  for (const int code : {WSAECONNRESET, WSAECONNREFUSED}) {
    const std::string text = platform::socketErrorText(code);
    const std::string number = "(socket error " + std::to_string(code) + ")";
    EXPECT_TRUE(text.ends_with(" " + number)) << text;
    EXPECT_GT(text.size(), number.size() + 4) << text;
    EXPECT_FALSE(text.starts_with("Windows")) << text;
  }
  // A code the system has no words for keeps its number alone.
  EXPECT_EQ(platform::socketErrorText(12345678), "Windows socket error 12345678");
}

TEST(LocalTimeTest, FollowsTheLocalZone) {
  const char* savedTz = std::getenv("TZ");
  const std::string restore = std::string("TZ=") + (savedTz ? savedTz : "");
  const struct {
    const char* tz;
    std::time_t t;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"TZ=TST-8", 0, 1970, 1, 1, 8, 0, 0},
      {"TZ=EST5", 0, 1969, 12, 31, 19, 0, 0},
      {"TZ=TST-8", 1700000000, 2023, 11, 15, 6, 13, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    _putenv(c.tz);
    _tzset();
    const std::tm local = platform::localTime(c.t);
    EXPECT_EQ(local.tm_year + 1900, c.year);
    EXPECT_EQ(local.tm_mon + 1, c.month);
    EXPECT_EQ(local.tm_mday, c.day);
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.minute);
    EXPECT_EQ(local.tm_sec, c.second);
  }
  _putenv(restore.c_str());
  _tzset();
}

// --- protectProcess ---------------------------------------------------------------

// Each case runs in a process of its own: this binary started again with
// kChildCase and the case's name (see main below). Not gtest's death tests:
// their CreateProcessA fails now and then under Wine (Windows error 1359),
// and gtest then aborts the whole binary. The start is the tool's own
// (Worker::start): once more when the system refused.
constexpr char kChildCase[] = "--child-case";

struct ChildEnd {
  DWORD code = 0;
  std::string output;  // Its stdout and stderr.
};

ChildEnd runChild(const char* name) {
  wchar_t self[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring line = L"\"" + std::wstring{self} + L"\" " +
                      std::wstring{kChildCase, kChildCase + sizeof kChildCase - 1} + L" " +
                      std::wstring{name, name + std::strlen(name)};
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION info{};
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info);
    if (!started) error = GetLastError();
  }
  CloseHandle(write);
  ChildEnd end;
  if (!started) {
    ADD_FAILURE() << name << ": not started, Windows error " << error;
    CloseHandle(read);
    return end;
  }
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) end.output.append(buffer, n);
  CloseHandle(read);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0) << name;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &end.code)) << name;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return end;
}

// The cases of a process of their own: name, what it does, the exit code it
// must end with.
struct ChildCase {
  const char* name;
  void (*run)();
  DWORD code;
};

constexpr UINT kQuiet = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;

// An exception that nothing handles ends the process at once with its code as
// the exit code (which is what the console side reports), and with nothing
// written; the system's own handling, which would bring in Windows Error
// Reporting, is not reached.
const ChildCase kExceptionCases[] = {
    // What a malformed reply makes the driver do.
    {"access-violation",
     [] {
       platform::protectProcess();
       auto* locked = static_cast<volatile int*>(
           VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
       *locked = 1;
     },
     EXCEPTION_ACCESS_VIOLATION},
    // The driver's monitors run on threads of their own.
    {"on-another-thread",
     [] {
       platform::protectProcess();
       std::thread{[] { RaiseException(0xE0000023, 0, 0, nullptr); }}.join();
     },
     0xE0000023},
    // The filter itself, called as the system calls it: it must end the
    // process, not hand the exception on (as the C runtime's filter and
    // the default do), whatever the error mode.
    {"the-filter-called-as-the-system-does",
     [] {
       platform::protectProcess();
       SetErrorMode(0);
       const LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
       EXCEPTION_RECORD record{};
       record.ExceptionCode = 0xE0000024;
       CONTEXT context{};
       EXCEPTION_POINTERS pointers{&record, &context};
       if (filter != nullptr) filter(&pointers);
     },
     0xE0000024},
};

// No error dialog or critical-error box, which a process inherits.
const ChildCase kErrorModeCase = {"no-error-dialogs",
                                  [] {
                                    SetErrorMode(0);
                                    platform::protectProcess();
                                    std::_Exit((GetErrorMode() & kQuiet) == kQuiet ? 0 : 1);
                                  },
                                  0};

// Ends the process, as the case says.
int runChildCase(const char* name) {
  for (const ChildCase& c : kExceptionCases) {
    if (std::strcmp(c.name, name) == 0) c.run();
  }
  if (std::strcmp(kErrorModeCase.name, name) == 0) kErrorModeCase.run();
  return 99;  // A case that did not end the process, or no case of this name.
}

TEST(ProtectProcessTest, AnUnhandledExceptionEndsTheProcessWithItsCode) {
  for (const ChildCase& c : kExceptionCases) {
    SCOPED_TRACE(c.name);
    const ChildEnd end = runChild(c.name);
    EXPECT_EQ(end.code, c.code) << std::hex << end.code;
    EXPECT_EQ(end.output, "");
  }
}

TEST(ProtectProcessTest, NoErrorDialogs) {
  const ChildEnd end = runChild(kErrorModeCase.name);
  EXPECT_EQ(end.code, kErrorModeCase.code) << end.output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildCase) == 0) return runChildCase(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
