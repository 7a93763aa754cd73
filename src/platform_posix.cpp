#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform.h"

namespace {

void writeAll(int fd, std::string_view text) {
  // A closed pipe must not end the run: its write fails with EPIPE instead.
  static const bool sigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;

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

}  // namespace

namespace platform {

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

std::string environment(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

void endProcess(int status) { ::_exit(status); }

std::tm localTime(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

}  // namespace platform
