// Keeps the driver's start-up warnings off the console on ELF platforms.
#include <mongoc/mongoc.h>

namespace {

void dropAll(mongoc_log_level_t, const char*, const char*, void*) {}

// libmongoc 1.23 runs mongoc_init() from a constructor of its own, before
// main(), and logs there with its default handler, e.g. "Falling back to
// malloc for counters." when an earlier process with the same pid was killed
// and left /dev/shm/mongoc-<pid>. An executable's .preinit_array runs before
// any shared library's constructor, so the handler is set first; DriverLog
// takes over in main().
void quietDriverStart(int, char**, char**) { mongoc_log_set_handler(dropAll, nullptr); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const kQuietDriverStart)(
    int, char**, char**) = quietDriverStart;
