#include "driver.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "deadline_stream.h"
#include "driver_error.h"
#include "driver_log.h"

namespace mongo {

namespace {

using Clock = DriverThread::Clock;
using std::chrono::milliseconds;

// The driver's own default.
constexpr std::int32_t kDefaultServerSelectionTimeoutMs = 30000;

// A call bounds itself by the deadline, through the deadline stream and the
// selection timeout, and then reports what the driver saw. This is how long
// the run waits beyond the deadline for that report before it gives the call
// up: the operator has the outcome by then in any case.
constexpr milliseconds kReportGrace{100};
// The disconnect comes after the operator has asked to leave.
constexpr milliseconds kDisconnectLimit{500};

constexpr std::string_view kDeadlineExceeded = "deadline exceeded";
constexpr std::string_view kOurSelectionTimeout = "`serverSelectionTimeoutMS` expired";

Clock::time_point reportBy(const Deadline& ctx) { return ctx.at() + kReportGrace; }

}  // namespace

struct Connection {
  Connection(Driver& d, const ConnectionString& u) : driver(d), uri(u) {}

  Driver& driver;
  const ConnectionString& uri;
  // The selection timeout is the time left rather than the string's own.
  bool selectionTimeoutIsOurs = false;
  // Destroyed in reverse: the client goes back to the pool before the pool
  // ends, and the initiator outlives both, since the pool's shutdown may
  // still connect to end the sessions.
  std::unique_ptr<DeadlineInitiator> initiator;
  PoolPtr pool;
  PooledClientPtr client{nullptr, PooledClientDeleter{nullptr}};

  // A failure that the deadline brought about is reported as such; what the
  // server itself answered is reported as it is.
  Error failure(const Deadline& ctx, const bson_error_t& error) const {
    const bool fromServer =
        error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
    if (fromServer || !ctx.expired()) return driverError(uri, error.message, DriverLog::take());
    std::string message = error.message;
    // The driver names the option it gave up on; when the string did not set
    // it, it was the deadline, and saying so is enough.
    if (selectionTimeoutIsOurs) message = withoutPhrase(std::move(message), kOurSelectionTimeout);
    return Error::wrap(kDeadlineExceeded, driverError(uri, std::move(message), DriverLog::take()));
  }
};

namespace {

// What the run reports for a call that was given up: whatever the driver
// logged on the way is all there is to say.
Error givenUp(const ConnectionString& uri) {
  const std::vector<std::string> warnings = DriverLog::take();
  if (warnings.empty()) return Error{std::string{kDeadlineExceeded}};
  return Error::wrap(kDeadlineExceeded, driverError(uri, "", warnings));
}

Result<std::shared_ptr<Connection>> openConnection(Driver& driver, const Deadline& ctx,
                                                   const ConnectionString& uri) {
  auto connection = std::make_shared<Connection>(driver, uri);
  DriverLog::clear();
  bson_error_t error{};
  UriPtr parsed{mongoc_uri_new_with_error(uri.text().c_str(), &error)};
  if (!parsed) return driverError(uri, error.message, DriverLog::take());

  // Server selection waits no longer than the time left, and no longer than
  // the string asks.
  std::int32_t selectionMs = mongoc_uri_get_option_as_int32(
      parsed.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kDefaultServerSelectionTimeoutMs);
  if (selectionMs <= 0) selectionMs = kDefaultServerSelectionTimeoutMs;
  const long long leftMs = std::max(1LL, ctx.remainingMs());
  if (selectionMs > leftMs) {
    connection->selectionTimeoutIsOurs = true;
    mongoc_uri_set_option_as_int32(parsed.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                   static_cast<std::int32_t>(leftMs));
  }

  // A mongodb+srv:// string is resolved here: this may wait for DNS.
  connection->pool.reset(mongoc_client_pool_new_with_error(parsed.get(), &error));
  if (!connection->pool) return driverError(uri, error.message, DriverLog::take());
  // Server errors then carry the server's own code.
  mongoc_client_pool_set_error_api(connection->pool.get(), MONGOC_ERROR_API_VERSION_2);
  // Taking the first client starts the monitoring threads; it does not wait.
  connection->client = PooledClientPtr{mongoc_client_pool_pop(connection->pool.get()),
                                       PooledClientDeleter{connection->pool.get()}};
  connection->initiator = std::make_unique<DeadlineInitiator>(connection->client.get(), ctx);
  return connection;
}

}  // namespace

Result<Client> Client::connect(Driver& driver, const Deadline& ctx, const ConnectionString& uri) {
  if (ctx.expired()) return Error{std::string{kDeadlineExceeded}};
  using Opened = Result<std::shared_ptr<Connection>>;
  std::optional<Opened> opened = driver.thread_.call<Opened>(
      [&driver, &ctx, &uri] { return openConnection(driver, ctx, uri); }, reportBy(ctx));
  if (!opened) return givenUp(uri);
  if (!opened->ok()) return opened->takeError();
  return Client{std::move(opened->value())};
}

void disconnect(Client client, const Deadline& ctx) {
  std::shared_ptr<Connection> connection = std::move(client.connection_);
  if (!connection) return;
  DriverThread& thread = connection->driver.thread_;
  // Ends on the driver thread: the pool's shutdown joins its monitoring
  // threads, which may be stuck where nothing can stop them. Past the limit
  // the run ends without it, and the system closes the sockets.
  thread.call<bool>(
      [connection = std::move(connection), &ctx]() mutable {
        // Past the deadline there is no time for the session clean-up:
        // forget the sessions, so that the shutdown only closes sockets.
        if (ctx.expired()) mongoc_client_reset(connection->client.get());
        connection->client.reset();
        connection->pool.reset();
        connection.reset();
        return true;
      },
      Clock::now() + kDisconnectLimit);
}

Result<std::vector<std::string>> Collection::createIndexes(const Deadline& ctx,
                                                           const std::vector<IndexModel>& indexes) {
  if (ctx.expired()) return Error{std::string{kDeadlineExceeded}};
  using Names = Result<std::vector<std::string>>;
  auto send = [connection = connection_, database = database_, name = name_, indexes,
               &ctx]() -> Names {
    Document command;
    BSON_APPEND_UTF8(command.get(), "createIndexes", name.c_str());
    bson_array_builder_t* array = nullptr;
    BSON_APPEND_ARRAY_BUILDER_BEGIN(command.get(), "indexes", &array);
    for (const IndexModel& index : indexes) {
      bson_t model;
      bson_t key;
      bson_array_builder_append_document_begin(array, &model);
      BSON_APPEND_DOCUMENT_BEGIN(&model, "key", &key);
      BSON_APPEND_INT32(&key, index.keyField.c_str(), index.direction);
      bson_append_document_end(&model, &key);
      BSON_APPEND_UTF8(&model, "name", index.name.c_str());
      bson_array_builder_append_document_end(array, &model);
    }
    bson_append_array_builder_end(command.get(), array);

    DriverLog::clear();
    CollectionPtr collection{
        mongoc_client_get_collection(connection->client.get(), database.c_str(), name.c_str())};
    Document reply;
    bson_error_t error{};
    // Selects a server that accepts writes, sends once: createIndexes is not
    // a retryable write.
    if (!mongoc_collection_write_command_with_opts(collection.get(), command.get(), nullptr,
                                                   reply.get(), &error)) {
      return connection->failure(ctx, error);
    }
    std::vector<std::string> names;
    names.reserve(indexes.size());
    for (const IndexModel& model : indexes) names.push_back(model.name);
    return names;
  };
  std::optional<Names> names = connection_->driver.thread_.call<Names>(send, reportBy(ctx));
  if (!names) return givenUp(connection_->uri);
  return std::move(*names);
}

}  // namespace mongo
