#include "driver/worker.h"

#include <cstdint>
#include <optional>
#include <string>

#include "core/connection_string.h"
#include "core/error.h"
#include "core/platform.h"
#include "core/report.h"
#include "driver/driver.h"
#include "driver/driver_log.h"
#include "driver/indexes.h"

namespace {

constexpr const char* kDatabaseName = "TALVO";

void report(ReportKind kind, std::string text = {}) {
  platform::writeReport(encodeReport({kind, std::move(text)}));
}

void reportStep(std::size_t step, const std::string& line) {
  platform::writeReport(
      encodeReport({ReportKind::kStepDone, line, static_cast<std::uint8_t>(step)}));
}

}  // namespace

int runDriverSide(Deadline::Clock::time_point deadline) {
  platform::becomeWorker();
  Deadline ctx = Deadline::endingAt(deadline);
  DriverLog driverLog;
  mongo::Driver driver;

  const ConnectionString uri{platform::environment("DB_URI")};
  std::optional<mongo::Client> client;
  if (auto made = mongo::Client::make(driver, ctx, uri); !made.ok()) {
    report(ReportKind::kConnectFailed, made.error().message());
  } else {
    client.emplace(std::move(made.value()));
    report(ReportKind::kClientMade);
    mongo::Database db = client->database(kDatabaseName);
    if (MaybeError err = ensureIndexes(ctx, db, reportStep)) {
      report(ReportKind::kStepsFailed, err->message());
    } else {
      report(ReportKind::kSucceeded);
    }
  }

  // The console side closes it once the operator has pressed Enter.
  platform::awaitInputEnd();
  if (client) disconnect(std::move(*client), ctx);
  // Done: the console side may end this process now rather than wait for
  // the rest of its teardown.
  platform::closeReports();
  ctx.cancel();
  return 0;
}
