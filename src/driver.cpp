#include "driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "deadline_stream.h"
#include "driver_log.h"

namespace mongo {

namespace {

using std::chrono::milliseconds;

// The driver's own default.
constexpr std::int32_t kDefaultServerSelectionTimeoutMs = 30000;
// The driver will not scan a deployment more often than this.
constexpr milliseconds kRescanInterval{500};

constexpr std::string_view kDeadlineExceeded = "deadline exceeded";

}  // namespace

struct Connection {
  const ConnectionString* uri;
  std::int32_t selectionTimeoutMs;
  bool tryOnce;
  // Declared before the client, so that it is destroyed after it.
  std::unique_ptr<DeadlineInitiator> initiator;
  ClientPtr client;

  // The driver's error as the tool shows it: with any warning the driver
  // logged on the way, and without any trace of the password.
  Error driverError(const bson_error_t& error) const {
    std::string message = error.message;
    bool first = true;
    for (const std::string& line : DriverLog::take()) {
      message += first ? ": " : "; ";
      message += line;
      first = false;
    }
    return Error{uri->scrub(message)};
  }

  // A failure that the deadline brought about is reported as such; what the
  // server itself answered is reported as it is.
  Error failure(const Deadline& ctx, const bson_error_t& error) const {
    Error cause = driverError(error);
    const bool fromServer =
        error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
    if (!fromServer && ctx.expired()) return Error::wrap(kDeadlineExceeded, std::move(cause));
    return cause;
  }

  // The single-threaded driver tries a deployment once per selection; until
  // a server that accepts writes answers, try again, within the deadline and
  // the string's own serverSelectionTimeoutMS.
  MaybeError awaitWritableServer(const Deadline& ctx) const {
    const Deadline selection = Deadline::after(milliseconds{selectionTimeoutMs});
    MaybeError last;
    for (;;) {
      if (ctx.expired()) {
        return last ? Error::wrap(kDeadlineExceeded, std::move(*last))
                    : Error{std::string{kDeadlineExceeded}};
      }
      DriverLog::clear();
      bson_error_t error{};
      if (mongoc_server_description_t* server =
              mongoc_client_select_server(client.get(), true /* for writes */, nullptr, &error)) {
        mongoc_server_description_destroy(server);
        return std::nullopt;
      }
      // An attempt that the deadline cut short explains less than the one before.
      if (!last || !ctx.expired()) last = driverError(error);
      if (tryOnce) return last;
      if (selection.expired()) {
        return Error::wrap("serverSelectionTimeoutMS expired", std::move(*last));
      }
      std::this_thread::sleep_for(
          std::min({kRescanInterval, std::chrono::duration_cast<milliseconds>(ctx.remaining()),
                    std::chrono::duration_cast<milliseconds>(selection.remaining())}));
    }
  }
};

Client::Client(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::connect(const Deadline& ctx, const ConnectionString& uri) {
  if (ctx.expired()) return Error{std::string{kDeadlineExceeded}};
  auto connection = std::make_unique<Connection>();
  connection->uri = &uri;

  DriverLog::clear();
  bson_error_t error{};
  UriPtr parsed{mongoc_uri_new_with_error(uri.text().c_str(), &error)};
  if (!parsed) return connection->driverError(error);

  connection->selectionTimeoutMs = mongoc_uri_get_option_as_int32(
      parsed.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kDefaultServerSelectionTimeoutMs);
  if (connection->selectionTimeoutMs <= 0)
    connection->selectionTimeoutMs = kDefaultServerSelectionTimeoutMs;
  // Only an explicit "true" asks for a single attempt; the retrying itself is
  // ours, so the driver must give up after one scan and leave the waiting to
  // the deadline.
  connection->tryOnce =
      mongoc_uri_has_option(parsed.get(), MONGOC_URI_SERVERSELECTIONTRYONCE) &&
      mongoc_uri_get_option_as_bool(parsed.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);
  mongoc_uri_set_option_as_bool(parsed.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);

  connection->client.reset(mongoc_client_new_from_uri_with_error(parsed.get(), &error));
  if (!connection->client) return connection->driverError(error);
  // Server errors then carry the server's own code.
  mongoc_client_set_error_api(connection->client.get(), MONGOC_ERROR_API_VERSION_2);
  connection->initiator = std::make_unique<DeadlineInitiator>(connection->client.get(), ctx);
  return Client{std::move(connection)};
}

Database Client::database(std::string_view name) {
  const std::string n{name};
  return Database{DatabasePtr{mongoc_client_get_database(connection_->client.get(), n.c_str())},
                  *connection_};
}

void disconnect(Client client, const Deadline& ctx) {
  if (!client.connection_) return;
  // Past the deadline there is no time for the session clean-up: forget the
  // sessions, so that destroying the client only closes its sockets.
  if (ctx.expired()) mongoc_client_reset(client.connection_->client.get());
  client.connection_->client.reset();
}

Collection Database::collection(std::string_view name) {
  std::string n{name};
  CollectionPtr handle{mongoc_database_get_collection(handle_.get(), n.c_str())};
  return Collection{std::move(handle), std::move(n), *connection_};
}

Result<std::vector<std::string>> Collection::createIndexes(const Deadline& ctx,
                                                           const std::vector<IndexModel>& indexes) {
  if (MaybeError err = connection_->awaitWritableServer(ctx)) return std::move(*err);

  Document command;
  BSON_APPEND_UTF8(command.get(), "createIndexes", name_.c_str());
  bson_t array;
  BSON_APPEND_ARRAY_BEGIN(command.get(), "indexes", &array);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const std::string position = std::to_string(i);
    bson_t model;
    bson_t key;
    BSON_APPEND_DOCUMENT_BEGIN(&array, position.c_str(), &model);
    BSON_APPEND_DOCUMENT_BEGIN(&model, "key", &key);
    BSON_APPEND_INT32(&key, indexes[i].keyField.c_str(), indexes[i].direction);
    bson_append_document_end(&model, &key);
    BSON_APPEND_UTF8(&model, "name", indexes[i].name.c_str());
    bson_append_document_end(&array, &model);
  }
  bson_append_array_end(command.get(), &array);

  DriverLog::clear();
  Document reply;
  bson_error_t error{};
  if (!mongoc_collection_write_command_with_opts(handle_.get(), command.get(), nullptr, reply.get(),
                                                 &error)) {
    return connection_->failure(ctx, error);
  }
  std::vector<std::string> names;
  names.reserve(indexes.size());
  for (const IndexModel& model : indexes) names.push_back(model.name);
  return names;
}

}  // namespace mongo
