#include <errno.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/platform.h"

namespace {

// write() alone: async-signal-safe.
void writeFully(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // Closed or invalid: nothing to be done.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void writeAll(int fd, std::string_view text) {
  // A closed pipe must not end the run: its write fails with EPIPE instead.
  static const bool sigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipeIgnored;
  writeFully(fd, text);
}

// The system's name of a signal the tool meets; null for another. Async-signal-safe.
const char* knownSignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    default:
      return nullptr;
  }
}

// The console process's crashes, and what they did before onCrash().
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crashDefaults[std::size(kCrashSignals)];
platform::LastWord lastWord = nullptr;
bool crashHandled = false;
std::atomic_flag crashing;  // Lock-free: async-signal-safe.
// A stack of its own for the handler: a stack overflow of the main thread is
// a SIGSEGV that the thread's own stack has no room left to handle.
alignas(16) char crashStack[64 * 1024];

void onCrashSignal(int signal) {
  // The first crash speaks; one on another thread meanwhile waits for its end.
  if (crashing.test_and_set()) {
    for (;;) ::pause();
  }
  lastWord(knownSignalName(signal));
  ::_exit(0);
}

// In a fork of the console process: its crashes are its own again, as
// before onCrash(), which Supervisor reports.
void forgetCrashHandling() {
  if (!crashHandled) return;
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &crashDefaults[i], nullptr);
  }
}

// strerror()'s text, from the thread-safe GNU strerror_r.
std::string systemError(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

int reportFd = -1;  // In a worker: where its reports go.

std::string signalName(int signal) {
  const char* name = knownSignalName(signal);
  return name != nullptr ? name : "signal " + std::to_string(signal);
}

class PosixWorker final : public platform::Worker {
 public:
  PosixWorker(pid_t pid, int reports, int input) : pid_(pid), reports_(reports), input_(input) {}
  PosixWorker(const PosixWorker&) = delete;
  PosixWorker& operator=(const PosixWorker&) = delete;

  ~PosixWorker() override {
    kill();
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
    closeInput();
    ::close(reports_);
  }

  Arrival read(Clock::time_point until, std::string& bytes) override {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      pollfd ready{reports_, POLLIN, 0};
      const int n =
          ::poll(&ready, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return Arrival::kNothing;
      if (n < 0) return Arrival::kEnd;
      char buffer[4096];
      const ssize_t got = ::read(reports_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Arrival::kEnd;
      bytes.append(buffer, static_cast<std::size_t>(got));
      return Arrival::kBytes;
    }
  }

  void closeInput() override {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  void kill() override {
    const std::lock_guard lock{mutex_};
    if (!reaped_) ::kill(pid_, SIGKILL);  // Once reaped, the pid may be another's.
  }

  std::size_t residentBytes() override {
    const std::lock_guard lock{mutex_};
    if (reaped_) return 0;
    const std::string path = "/proc/" + std::to_string(pid_) + "/statm";
    std::FILE* statm = std::fopen(path.c_str(), "r");
    if (statm == nullptr) return 0;
    // "size resident shared ...", in pages.
    char text[128];
    const char* const end = text + std::fread(text, 1, sizeof text, statm);
    (void)std::fclose(statm);  // Only read from: closing it loses nothing.
    const char* const resident = std::find<const char*>(text, end, ' ');
    std::size_t pages = 0;
    if (resident == end || std::from_chars(resident + 1, end, pages).ec != std::errc{}) return 0;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }

  std::optional<platform::ProcessEnd> waitEnd(Clock::time_point until) override {
    for (;;) {
      std::unique_lock lock{mutex_};
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        if (WIFSIGNALED(status)) return platform::EndedBySignal{signalName(WTERMSIG(status))};
        if (WIFEXITED(status))
          return platform::Exited{static_cast<unsigned long>(WEXITSTATUS(status))};
        return platform::EndUnknown{};
      }
      if (r < 0 && errno != EINTR) {
        reaped_ = true;
        return platform::EndUnknown{};
      }
      lock.unlock();
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
  }

 private:
  pid_t pid_;
  int reports_;
  int input_;
  std::mutex mutex_;  // kill() comes from another thread than waitEnd().
  bool reaped_ = false;
};

}  // namespace

namespace platform {

// The connection string, password and all, is in memory from the start (the
// environment) and in the driver's. Not dumpable: the kernel writes no core
// for it, not even to a core_pattern pipe (systemd-coredump), and other
// processes of the same user can no longer read its /proc/<pid>/environ or
// mem or attach to it (only root can). No core size as well, so that no core
// file is written even should something make it dumpable again. The worker,
// a fork, inherits both; its /proc/<pid>/statm stays readable to all (now
// owned by root, mode 0444), for Supervisor's memory look.
void protectProcess() {
  ::prctl(PR_SET_DUMPABLE, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

void onCrash(LastWord word) {
  lastWord = word;
  stack_t stack{};
  stack.ss_sp = crashStack;
  stack.ss_size = sizeof crashStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onCrashSignal;
  action.sa_flags = SA_ONSTACK;
  ::sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &action, &crashDefaults[i]);
  }
  crashHandled = true;
}

std::unique_ptr<Worker> Worker::start(Entry entry, Clock::time_point deadline, std::string& why) {
  int reports[2];
  int input[2];
  if (::pipe2(reports, O_CLOEXEC) != 0) {
    why = "pipe2: " + systemError(errno);
    return nullptr;
  }
  if (::pipe2(input, O_CLOEXEC) != 0) {
    why = "pipe2: " + systemError(errno);
    ::close(reports[0]);
    ::close(reports[1]);
    return nullptr;
  }
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_WRONLY);
    if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(reports[1], STDOUT_FILENO) < 0 ||
        nothing < 0 || ::dup2(nothing, STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    for (int fd : {input[0], input[1], reports[0], reports[1], nothing}) ::close(fd);
    forgetCrashHandling();
    // Ends with this process, even one killed before it could end its worker.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Not exit(): what this process set up before the fork is the parent's
    // to tear down.
    ::_exit(entry(deadline));
  }
  const int forkError = errno;
  ::close(input[0]);
  ::close(reports[1]);
  if (pid < 0) {
    why = "fork: " + systemError(forkError);
    ::close(input[1]);
    ::close(reports[0]);
    return nullptr;
  }
  return std::make_unique<PosixWorker>(pid, reports[0], input[1]);
}

void becomeWorker() {
  reportFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    ::close(nothing);
  }
}

void writeReport(std::string_view bytes) {
  if (reportFd >= 0) writeAll(reportFd, bytes);
}

void closeReports() {
  if (reportFd >= 0) ::close(reportFd);
  reportFd = -1;
}

void claimStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor: this one.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) ::close(opened);
    }
  }
}

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

void writeStdoutNow(std::string_view text) { writeFully(STDOUT_FILENO, text); }

void writeStderrNow(std::string_view text) { writeFully(STDERR_FILENO, text); }

void awaitLine(std::size_t limit) {
  char buffer[4096];
  std::size_t received = 0;
  while (received < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - received);
    const ssize_t n = ::read(STDIN_FILENO, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // End of input or a read error.
    if (::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return;
    received += static_cast<std::size_t>(n);
  }
}

void awaitInputEnd() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // End of input or a read error.
  }
}

std::string environment(const char* name) {
  const char* value = ::getenv(name);  // NOLINT(concurrency-mt-unsafe): never set in the tool
  return value == nullptr ? std::string{} : std::string{value};
}

SocketError socketError(int code) {
  switch (code) {
    case ECONNREFUSED:
      return SocketError::kRefused;
    case ETIMEDOUT:
      return SocketError::kTimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return SocketError::kUnreachable;
    default:
      return SocketError::kOther;
  }
}

std::string socketErrorText(int code) { return systemError(code); }

PeerSent peerSent(std::intptr_t descriptor) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return PeerSent::kUnknown;
  }
  constexpr std::uint8_t kEstablished = 1;  // TCP_ESTABLISHED: no FIN from the peer.
  if (info.tcpi_state != kEstablished) return PeerSent::kSomething;
  return info.tcpi_bytes_received == 0 ? PeerSent::kNothing : PeerSent::kSomething;
}

const bool kTlsIsSchannel = false;

FileStart readFileStart(std::string_view utf8Path, std::size_t limit) {
  FileStart start;
  const std::string path{utf8Path};
  // Not blocking: a named pipe's open waits for no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    start.error = systemError(errno);
    return start;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    start.error = systemError(errno);
  } else if (S_ISDIR(info.st_mode)) {
    start.found = FileStart::Found::kFolder;
  } else {
    start.found = FileStart::Found::kFile;
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (S_ISREG(info.st_mode) && size <= limit) {
      // One byte more than its size: a file that grew meanwhile is only opened.
      start.bytes.resize(size + 1);
      std::size_t got = 0;
      while (got < start.bytes.size()) {
        const ssize_t n = ::read(fd, start.bytes.data() + got, start.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          start.found = FileStart::Found::kUnreadable;
          start.error = systemError(errno);
          break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      start.whole = start.found == FileStart::Found::kFile && got <= size;
      // What is not handed over is zeroed: it may be a key.
      if (!start.whole) std::fill(start.bytes.begin(), start.bytes.end(), '\0');
      start.bytes.resize(start.whole ? got : 0);
    }
  }
  ::close(fd);
  return start;
}

std::tm localTime(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

}  // namespace platform
