// ensure-indexes: makes sure the product catalogue's collections in the TALVO
// database carry their secondary indexes, then waits for the operator.

#include <chrono>
#include <optional>
#include <string>

#include "connection_string.h"
#include "deadline.h"
#include "driver.h"
#include "driver_log.h"
#include "error.h"
#include "indexes.h"
#include "log.h"
#include "platform.h"

namespace {

constexpr auto kRunBudget = std::chrono::seconds{10};
constexpr const char* kDatabaseName = "TALVO";
// The wait for Enter gives up on a line longer than this.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

}  // namespace

int main() {
  Deadline ctx = Deadline::after(kRunBudget);
  platform::claimStandardStreams();
  DriverLog driverLog;
  mongo::Driver driver;

  // Masked once, here: only the masked form is ever shown.
  const ConnectionString uri{platform::environment("DB_URI")};
  logLine("DB_URI: " + uri.masked());

  bool hasError = false;
  std::optional<mongo::Client> client;
  if (auto connected = mongo::Client::connect(driver, ctx, uri); !connected.ok()) {
    logLine("❌ Mongo connect error: " + connected.error().message());
    hasError = true;
  } else {
    client.emplace(std::move(connected.value()));
    mongo::Database db = client->database(kDatabaseName);
    if (MaybeError err = ensureIndexes(ctx, db)) {
      logLine("❌ ensureIndexes error: " + err->message());
      hasError = true;
    } else {
      logLine("✅ MongoDB indexes ensured successfully");
    }
  }

  platform::writeStdout(hasError ? "\n程式執行發生錯誤，請查看上方錯誤訊息。\n"
                                 : "\n程式執行完成。\n");
  platform::writeStdout("按 Enter 鍵結束程式...\n");
  platform::awaitLine(kMaxLineBytes);

  if (client) disconnect(std::move(*client), ctx);
  ctx.cancel();
  // A driver call that was given up may still be running, on what the run
  // would now tear down: such a run ends here, and the system closes its
  // sockets. Nothing is written after the prompt either way.
  if (!driver.idle()) platform::endProcess(0);
  return 0;
}
