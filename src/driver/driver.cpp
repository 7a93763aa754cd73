#include "driver/driver.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "driver/connect.h"
#include "driver/diagnosis.h"
#include "driver/driver_error.h"
#include "driver/driver_log.h"
#include "driver/early_streams.h"
#include "driver/initiator.h"
#include "driver/observer.h"
#include "driver/uri_files.h"
#include "driver/uri_options.h"
#include "driver/uri_text.h"
#include "seam/bson_fields.h"
#include "seam/driver_seam.h"

namespace mongo {

namespace {

// The driver's own default.
constexpr std::int32_t kDefaultServerSelectionTimeoutMs = 30000;

}  // namespace

struct ClientState {
  explicit ClientState(const ConnectionString& u) : uri(u) {}

  const ConnectionString& uri;
  // The selection timeout is the time left rather than the string's own.
  bool selectionTimeoutIsOurs = false;
  // What the string asks, for the words of a failure.
  diagnosis::Failure asked;
  // What the driver logged as it read the TLS files, once: a file it could
  // not load fails every connect later, in words that do not name it.
  std::vector<std::string> setupLog;
  // Destroyed in reverse: the client goes back to the pool before the pool
  // ends, and the initiator outlives both, since the pool's shutdown may
  // still connect to end the sessions; what was opened early and never
  // asked for is closed next, then the client whose TLS settings every
  // connect read; what was seen of the hosts, last.
  std::unique_ptr<Observer> observer = std::make_unique<Observer>();
  ClientPtr tlsClient;
  std::unique_ptr<EarlyStreams> early;
  std::unique_ptr<DeadlineInitiator> initiator;
  PoolPtr pool;
  PooledClientPtr client{nullptr, PooledClientDeleter{nullptr}};

  // A failure that the deadline brought about is reported as such; what the
  // server itself answered is reported as it is. Either way what the run saw
  // of the hosts comes first, where it says more than the driver's words.
  Error failure(const Deadline& ctx, const bson_error_t& error, std::string_view database = {},
                std::string_view collection = {}, std::string_view index = {}) const {
    const bool fromServer =
        error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
    // Server selection was cut down to the deadline too, and a little more
    // when it timed out.
    if (!fromServer && selectionTimeoutIsOurs) {
      ctx.passIfWithin(seam::selectionTimedOut(error) ? seam::kSelectionLead + Deadline::kSliver
                                                      : Deadline::kSliver);
    }
    const diagnosis::Failure failed =
        at(database, collection, index, errorKind(error), ctx.expired());
    diagnosis::Explained explained =
        fromServer ? diagnosis::refusal(observer->seen(), failed, error.code,
                                        error.domain == MONGOC_ERROR_WRITE_CONCERN)
                   : diagnosis::explain(observer->seen(), failed);
    std::vector<std::string> logged = setupLog;
    for (std::string& line : DriverLog::take()) logged.push_back(std::move(line));
    // The server's own words stand as they are: it says each part once.
    explained.words =
        fromServer ? seam::driverWords(error.message, logged)
                   : seam::wordsOf(
                         error, logged,
                         {// The driver names the option it gave up on; when the string did not
                          // set it, it was the deadline, and saying so is enough.
                          .selectionTimeout = failed.deadline && selectionTimeoutIsOurs,
                          // A command that went out whole was sent, whatever the driver calls it.
                          .commandSent = !explained.cause.empty() &&
                                         failed.errorKind == diagnosis::ErrorKind::kCommandStream});
    return shown(uri, diagnosis::rendered(explained));
  }

  // The server's refusal in a reply that the driver took for success.
  Error refused(const diagnosis::Failure& failed, std::string words, long long code) const {
    diagnosis::Explained explained = diagnosis::refusal(observer->seen(), failed, code, false);
    explained.words = std::move(words);
    return shown(uri, diagnosis::rendered(explained));
  }

  // Where the run stood, with what the string asks.
  diagnosis::Failure at(std::string_view database, std::string_view collection,
                        std::string_view index, diagnosis::ErrorKind kind, bool deadline) const {
    diagnosis::Failure failed = asked;
    failed.errorKind = kind;
    failed.deadline = deadline;
    failed.database = database;
    failed.collection = collection;
    failed.index = index;
    return failed;
  }

  static diagnosis::ErrorKind errorKind(const bson_error_t& error) {
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION) return diagnosis::ErrorKind::kSelection;
    if (error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE)
      return diagnosis::ErrorKind::kAuthentication;
    if (error.domain == MONGOC_ERROR_STREAM) return diagnosis::ErrorKind::kCommandStream;
    if (error.code == MONGOC_ERROR_CLIENT_INVALID_LOAD_BALANCER)
      return diagnosis::ErrorKind::kLoadBalancer;
    return diagnosis::ErrorKind::kOther;
  }
};

namespace {

// X.509 authenticates with the client's TLS certificate, so a string that
// asks for it without TLS cannot work, and would crash the driver: it is
// refused before anything is sent.
MaybeError x509WithoutTls(const mongoc_uri_t* uri) {
  if (!seam::x509WithoutTls(uri)) return std::nullopt;
  return refusedBeforeSending(
      cause::kX509WithoutTls,
      "authMechanism=MONGODB-X509 authenticates with a TLS client certificate: the connection "
      "string needs tls=true and tlsCertificateKeyFile.");
}

// A string that the driver refuses, in the tool's words before its own.
diagnosis::Explained refusedByDriver(const bson_error_t& error) {
  return {cause::kUnparsable, "the MongoDB driver cannot read DB_URI",
          "Correct it as the guide shows (mongodb://user:password@host:port/TALVO?options); "
          "nothing was sent to any server",
          seam::wordsOf(error, DriverLog::take(), {})};
}

// A mongodb+srv:// name that does not resolve, the pool's one failure that
// is not the string's.
bool unresolved(const bson_error_t& error) {
  return error.domain == MONGOC_ERROR_STREAM && error.code == MONGOC_ERROR_STREAM_NAME_RESOLUTION;
}

// What the string asks, in the words of a failure.
diagnosis::Failure askedBy(const mongoc_uri_t* uri) {
  const auto text = [](const char* value) {
    return value == nullptr ? std::string{} : std::string{value};
  };
  diagnosis::Failure asked;
  asked.user = text(mongoc_uri_get_username(uri));
  asked.mechanism = text(mongoc_uri_get_auth_mechanism(uri));
  asked.authSource = text(mongoc_uri_get_auth_source(uri));
  asked.replicaSet = text(mongoc_uri_get_replica_set(uri));
  for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h != nullptr; h = h->next) {
    asked.seeds.emplace_back(h->host_and_port);
  }
  asked.tls = mongoc_uri_get_tls(uri);
  asked.directConnection = mongoc_uri_get_option_as_bool(uri, MONGOC_URI_DIRECTCONNECTION, false);
  return asked;
}

// A client of our own, only for the driver's connect to read its TLS
// settings from (the string's, as the pool's are): unlike a pooled one, it
// lives as long as the threads that use it. A mongodb+srv:// string would
// be resolved again by a client of its own, so its options go on a plain
// string instead: none of them names a host.
ClientPtr tlsClientFor(const mongoc_uri_t* uri) {
  bson_error_t error{};
  if (mongoc_uri_get_srv_hostname(uri) == nullptr) {
    return ClientPtr{mongoc_client_new_from_uri_with_error(uri, &error)};
  }
  UriPtr plain{mongoc_uri_new_with_error("mongodb://localhost/", &error)};
  if (!plain) return ClientPtr{nullptr};
  bson_iter_t it;
  const bson_t* options = mongoc_uri_get_options(uri);
  if (options != nullptr && bson_iter_init(&it, options)) {
    while (bson_iter_next(&it)) {
      const char* key = bson_iter_key(&it);
      // Refused options (srvMaxHosts on a plain string) are no TLS setting.
      if (BSON_ITER_HOLDS_UTF8(&it)) {
        mongoc_uri_set_option_as_utf8(plain.get(), key, bson_iter_utf8(&it, nullptr));
      } else if (BSON_ITER_HOLDS_BOOL(&it)) {
        mongoc_uri_set_option_as_bool(plain.get(), key, bson_iter_bool(&it));
      } else if (BSON_ITER_HOLDS_INT32(&it)) {
        mongoc_uri_set_option_as_int32(plain.get(), key, bson_iter_int32(&it));
      }
    }
  }
  mongoc_uri_set_option_as_bool(plain.get(), MONGOC_URI_TLS, mongoc_uri_get_tls(uri));
  return ClientPtr{mongoc_client_new_from_uri_with_error(plain.get(), &error)};
}

}  // namespace

namespace {

// A reply's numeric error code, or 0 when it gives none.
long long replyCode(const bson_t* reply) {
  bson_iter_t it;
  return bson_iter_init_find(&it, reply, "code") && BSON_ITER_HOLDS_NUMBER(&it)
             ? bson_iter_as_int64(&it)
             : 0;
}

}  // namespace

// Whether a createIndexes reply says that it worked. The driver takes any
// reply without a numeric error code for success ({ok: 0} with no code,
// {ok: null}), so the reply's own word is checked: a double or an integer
// equal to 1, as servers send it (no server sends a Decimal128 ok).
MaybeError replyFailure(const bson_t* reply) {
  bson_iter_t it;
  const bool ok = bson_iter_init_find(&it, reply, "ok") && BSON_ITER_HOLDS_NUMBER(&it) &&
                  bson_iter_as_double(&it) == 1.0;
  // A write concern error the driver could not read (not a document) is
  // still one.
  if (ok && bson_iter_init_find(&it, reply, "writeConcernError")) {
    return Error{"the server's reply holds a writeConcernError the driver cannot read"};
  }
  if (ok) return std::nullopt;
  std::string message = bson_fields::text(reply, "errmsg");
  if (message.empty()) message = "the server's reply has no ok: 1";
  if (bson_iter_init_find(&it, reply, "code") && BSON_ITER_HOLDS_NUMBER(&it)) {
    message += " (code " + std::to_string(replyCode(reply)) + ")";
  }
  return Error{std::move(message)};
}

Result<Client> Client::make(Driver& /*driver*/, const Deadline& ctx, const ConnectionString& uri) {
  if (ctx.expired()) return Error{cause::named(cause::kDeadline, kDeadlineExceeded)};
  auto state = std::make_shared<ClientState>(uri);
  // What the driver would misread, and show pieces of the password as hosts.
  if (MaybeError slip = uri_text::check(uri.text())) return shown(uri, slip->message());
  DriverLog::clear();
  bson_error_t error{};
  UriPtr parsed{mongoc_uri_new_with_error(uri.text().c_str(), &error)};
  if (!parsed) {
    diagnosis::Explained explained = refusedByDriver(error);
    if (uri.text().empty()) {
      explained.name = cause::kNoConnectionString;
      explained.cause = diagnosis::kNoConnectionString;
      explained.remedy.clear();
    }
    return shown(uri, diagnosis::rendered(explained));
  }
  // The driver took the string, less what it dropped in silence.
  if (MaybeError refused = uri_options::check(uri.text(), parsed.get())) {
    return shown(uri, refused->message());
  }
  // A local file is never blamed on the network.
  if (MaybeError unreadable = uri_files::check(parsed.get()))
    return shown(uri, unreadable->message());
  if (MaybeError refused = x509WithoutTls(parsed.get())) return std::move(*refused);
  state->asked = askedBy(parsed.get());

  // Server selection waits no longer than the time left (less the lead), and
  // no longer than the string asks.
  std::int32_t selectionMs = mongoc_uri_get_option_as_int32(
      parsed.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kDefaultServerSelectionTimeoutMs);
  if (selectionMs <= 0) selectionMs = kDefaultServerSelectionTimeoutMs;
  const long long leftMs = std::max(1LL, ctx.remainingMs() - seam::kSelectionLead.count());
  if (selectionMs > leftMs) {
    state->selectionTimeoutIsOurs = true;
    mongoc_uri_set_option_as_int32(parsed.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                   static_cast<std::int32_t>(leftMs));
  }

  // A run is over within seconds: the streaming monitor's awaited hellos,
  // and the second thread per server that times them, buy nothing here but
  // a slower start and end. The string may still ask for them.
  if (!mongoc_uri_has_option(parsed.get(), MONGOC_URI_SERVERMONITORINGMODE)) {
    mongoc_uri_set_option_as_utf8(parsed.get(), MONGOC_URI_SERVERMONITORINGMODE, "poll");
  }

  // A mongodb+srv:// string is resolved here, and the driver gives name
  // resolution no time limit: the console side's deadline bounds it.
  state->pool.reset(mongoc_client_pool_new_with_error(parsed.get(), &error));
  if (!state->pool) {
    // The pool resolves a mongodb+srv:// name, or refuses its records.
    diagnosis::Explained explained = refusedByDriver(error);
    if (unresolved(error)) {
      explained.name = cause::kUnresolved;
      explained.cause = "the DNS records of the mongodb+srv:// name in DB_URI could not be read";
      explained.remedy =
          "Check the name in DB_URI, and that this computer's DNS server answers for it";
    }
    return shown(uri, diagnosis::rendered(explained));
  }
  // Server errors then carry the server's own code.
  mongoc_client_pool_set_error_api(state->pool.get(), MONGOC_ERROR_API_VERSION_2);
  DriverLog::clear();
  state->tlsClient = tlsClientFor(parsed.get());
  if (!state->tlsClient) {
    return shown(uri, cause::named(cause::kDriverFailed, "the TLS options cannot be read"));
  }
  state->setupLog = DriverLog::take();
  // The command connections open beside the monitors rather than after them.
  Observer& observer = *state->observer;
  state->early = std::make_unique<EarlyStreams>(
      parsed.get(), state->tlsClient.get(),
      [&ctx, &observer](const mongoc_uri_t* u, const mongoc_host_list_t* host,
                        mongoc_client_t* own) {
        bson_error_t ignored{};
        return connectWithin(ctx, u, host, own, observer, &ignored);
      });
  state->initiator = std::make_unique<DeadlineInitiator>(state->pool.get(), state->tlsClient.get(),
                                                         ctx, state->early.get(), observer);
  observer.watch(state->pool.get());
  // Taking the first client starts the monitoring threads; it does not wait.
  state->client = PooledClientPtr{mongoc_client_pool_pop(state->pool.get()),
                                  PooledClientDeleter{state->pool.get()}};
  return Client{std::move(state)};
}

void disconnect(Client client, const Deadline& ctx) {
  std::shared_ptr<ClientState> state = std::move(client.state_);
  if (!state) return;
  // The session clean-up goes out, but the run does not wait a round trip
  // for its answer: nothing is reported after it.
  state->initiator->sendOnly();
  // Past the deadline there is no time for the session clean-up: forget the
  // sessions, so that the shutdown only closes sockets.
  if (ctx.expired()) mongoc_client_reset(state->client.get());
  state->client.reset();
  state->pool.reset();
}

Result<std::vector<std::string>> Collection::createIndexes(const Deadline& ctx,
                                                           const std::vector<IndexModel>& indexes) {
  if (ctx.expired()) return Error{cause::named(cause::kDeadline, kDeadlineExceeded)};
  Document command;
  BSON_APPEND_UTF8(command.get(), "createIndexes", name_.c_str());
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
      mongoc_client_get_collection(state_->client.get(), database_.c_str(), name_.c_str())};
  Document reply;
  bson_error_t error{};
  // Selects a server that accepts writes, sends once: createIndexes is not
  // a retryable write.
  if (!mongoc_collection_write_command_with_opts(collection.get(), command.get(), nullptr,
                                                 reply.get(), &error)) {
    return state_->failure(ctx, error, database_, name_,
                           indexes.empty() ? std::string_view{} : indexes.front().name);
  }
  if (MaybeError refused = replyFailure(reply.get())) {
    return state_->refused(
        state_->at(database_, name_, indexes.empty() ? std::string_view{} : indexes.front().name,
                   diagnosis::ErrorKind::kOther, false),
        refused->message(), replyCode(reply.get()));
  }
  std::vector<std::string> names;
  names.reserve(indexes.size());
  for (const IndexModel& model : indexes) names.push_back(model.name);
  return names;
}

}  // namespace mongo
