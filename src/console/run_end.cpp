#include "console/run_end.h"

#include <cstdio>

#include "core/catalogue.h"
#include "core/cause.h"
#include "core/deadline.h"
#include "core/error.h"

namespace {

// The two failure lines of a run.
constexpr std::string_view kConnectError = "❌ Mongo connect error: ";
constexpr std::string_view kStepsError = "❌ ensureIndexes error: ";

// Merges the lambdas into one callable. The using-declaration puts their call operators in one
// overload set; without it, a call would be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Error stopped(const std::string& how) {
  return Error{
      cause::named(cause::kDriverStopped, "the MongoDB driver stopped unexpectedly (" + how + ")")};
}

// Fails the step in progress with `inner`, in the chain a failure of that
// step reads as.
std::string failureOf(const Progress& progress, Error inner) {
  if (!progress.clientMade) return std::string{kConnectError} + inner.message();
  if (progress.step < kIndexCatalogue.size()) {
    const IndexSpec& row = kIndexCatalogue[progress.step];
    return std::string{kStepsError} +
           stepFailed(row, createIndexesFailed(std::move(inner))).message();
  }
  return std::string{kStepsError} + inner.message();
}

}  // namespace

std::string endLine(const Progress& progress, const RunEnd& end) {
  // Each alternative by name: a new one cannot go unworded.
  return std::visit(
      Overloaded{
          [](const ending::Succeeded&) {
            return std::string{"✅ MongoDB indexes ensured successfully"};
          },
          [](const ending::ConnectFailed& e) { return std::string{kConnectError} + e.message; },
          [](const ending::StepsFailed& e) { return std::string{kStepsError} + e.message; },
          [](const ending::NotStarted& e) {
            return std::string{kConnectError} +
                   cause::named(cause::kNotStarted,
                                "the MongoDB driver could not be started: " + e.why);
          },
          [&](const platform::Exited& e) {
            return failureOf(progress, stopped("exit status " + std::to_string(e.status)));
          },
          [&](const platform::EndedBySignal& e) { return failureOf(progress, stopped(e.name)); },
          [&](const platform::EndedByException& e) {
            char code[16];
            (void)std::snprintf(code, sizeof code, "0x%08lX", e.code);  // Fits: 10 characters.
            return failureOf(progress, stopped(std::string{"exception "} + code));
          },
          [&](const platform::EndUnknown&) { return failureOf(progress, stopped("unknown end")); },
          [&](const ending::TooMuchMemory& e) {
            return failureOf(
                progress,
                Error{cause::named(cause::kTooMuchMemory,
                                   "the MongoDB driver was stopped: it took more than " +
                                       std::to_string(e.limitBytes >> 20) + " MB of memory")});
          },
          [&](const ending::DeadlineExceeded&) {
            return failureOf(progress, Error{cause::named(cause::kDeadline, kDeadlineExceeded)});
          },
          [&](const ending::UnreadableReport&) {
            return failureOf(progress, stopped("a report that cannot be read"));
          },
          [&](const ending::ReportsClosed&) {
            return failureOf(progress, stopped("it closed its reports"));
          },
      },
      end);
}

std::string crashLine(const Progress& progress, std::string_view what) {
  return failureOf(
      progress, Error{cause::named(cause::kToolStopped,
                                   "the tool stopped unexpectedly (" + std::string{what} + ")")});
}

bool failed(const RunEnd& end) { return !std::holds_alternative<ending::Succeeded>(end); }
