// The driver's start-up on ELF platforms: nothing of it on the console, and
// nothing of it left in /dev/shm.
#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace {

void dropAll(mongoc_log_level_t, const char*, const char*, void*) {}

// libmongoc 1.23 runs mongoc_init() from a constructor of its own, before
// main(), and logs there with its default handler, e.g. "Falling back to
// malloc for counters." when an earlier process with the same pid was killed
// and left /dev/shm/mongoc-<pid>. An executable's .preinit_array runs before
// any shared library's constructor, so the handler is set first; DriverLog
// takes over in main().
void quietDriverStart(int, char**, char**) { mongoc_log_set_handler(dropAll, nullptr); }

// The same constructor keeps the driver's counters in /dev/shm/mongoc-<pid>,
// removed only by mongoc_cleanup(); a run that ends without it (a call given
// up at the deadline, Ctrl+C) would leave the file behind. Removing the name
// now keeps the counters working in this process and leaves nothing. The
// executable's constructors run after the driver's.
__attribute__((constructor)) void forgetDriverCounters() {
  char name[32];
  std::snprintf(name, sizeof name, "/mongoc-%u", static_cast<unsigned>(::getpid()));
  ::shm_unlink(name);
}

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const kQuietDriverStart)(
    int, char**, char**) = quietDriverStart;
