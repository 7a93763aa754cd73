// The stack protector's guard and its failure handler on Windows
// (-fstack-protector-strong, CMakeLists.txt), in place of GCC's libssp:
// libssp seeds the guard in a constructor through CryptAcquireContext, which
// loads a cryptographic provider DLL by name before main() has restricted
// the DLL search (platform::protectProcess). The seed here takes no DLL: the
// clocks, the process and thread ids and an address that ASLR moves, as the
// Microsoft compiler's own stack cookie.

#include <windows.h>

#include <cstdint>

extern "C" {

// Until the constructor below has run (a constant, but a nonzero one).
std::uintptr_t __stack_chk_guard =  // NOLINT(bugprone-reserved-identifier): GCC's name
    0x2f8a3c51e7b9d406u;

// A smashed stack: end at once, without unwinding through it, with the code
// Windows itself uses for an overrun.
[[noreturn]] void __stack_chk_fail() {  // NOLINT(bugprone-reserved-identifier): GCC's name
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}
}

namespace {

// Unprotected itself: the guard changes while it runs. The constructors run
// one after another from the C runtime, which is unprotected, so no frame
// that checks the guard is open across this change.
__attribute__((constructor, no_stack_protector)) void seedStackGuard() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart);
  seed ^= (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  seed ^= std::uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId();
  seed ^= GetTickCount64() << 24;
  seed ^= reinterpret_cast<std::uintptr_t>(&counter);
  if (seed != 0) __stack_chk_guard = seed;
}

}  // namespace
