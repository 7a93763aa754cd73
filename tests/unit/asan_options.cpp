// Linked into the unit tests of the sanitized build only.

// ASan's own handlers would turn a worker's SIGSEGV, SIGBUS or SIGFPE into
// "exit status 1", and how a worker ended is what some tests read.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier): ASan's name
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
