#include "driver/connect.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/deadline.h"
#include "core/handles.h"
#include "driver/observer.h"
#include "seam/driver_seam.h"

namespace {
constexpr std::int32_t kDefaultConnectTimeoutMs = 10000;
}  // namespace

mongoc_stream_t* connectWithin(const Deadline& deadline, const mongoc_uri_t* uri,
                               const mongoc_host_list_t* host, mongoc_client_t* client,
                               Observer& observer, bson_error_t* error) {
  std::int32_t timeoutMs = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  if (timeoutMs <= 0) timeoutMs = kDefaultConnectTimeoutMs;  // 0 means the default.
  const long long left = deadline.remainingMs();
  if (left <= 0) {
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                   "no time left to connect to %s", host->host_and_port);
    return nullptr;
  }
  timeoutMs = static_cast<std::int32_t>(std::min<long long>(timeoutMs, left));
  // The default initiator bounds both the TCP connect and the TLS handshake
  // by the connectTimeoutMS of the string it is given.
  const mongo::UriPtr bounded{mongoc_uri_copy(uri)};
  mongoc_uri_set_option_as_int32(bounded.get(), MONGOC_URI_CONNECTTIMEOUTMS, timeoutMs);
  Observer::Host& seen = observer.host(host->host_and_port);
  const Observer::Clock::time_point started = observer.connecting(seen);
  const seam::Connected connected = seam::connect(bounded.get(), host, client, error);
  if (connected.stream != nullptr) {
    observer.connectEnded(seen, started, seam::Connect::kConnected);
    return connected.stream;
  }
  const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Observer::Clock::now() - started)
          .count();
  std::string detail;
  const seam::Connect how = seam::failedConnect(*error, connected, elapsedMs, timeoutMs, detail);
  observer.connectEnded(seen, started, how, std::move(detail));
  return nullptr;
}
