#include "seam/driver_seam.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/escapes.h"
#include "core/handles.h"
#include "core/platform.h"
#include "seam/bson_fields.h"

// The driver's own parser of wire messages (mcd-rpc.h), private but built
// into every libmongoc.
extern "C" {
struct mcd_rpc_message;
mcd_rpc_message* mcd_rpc_message_from_data(const void* data, size_t length, const void** data_end);
void mcd_rpc_message_destroy(mcd_rpc_message* rpc);
std::int32_t mcd_rpc_header_get_op_code(const mcd_rpc_message* rpc);
std::size_t mcd_rpc_op_msg_get_sections_count(const mcd_rpc_message* rpc);
std::uint8_t mcd_rpc_op_msg_section_get_kind(const mcd_rpc_message* rpc, size_t index);
const void* mcd_rpc_op_msg_section_get_body(const mcd_rpc_message* rpc, size_t index);
const void* mcd_rpc_op_query_get_query(const mcd_rpc_message* rpc);
}

// The driver's own initiator, and the setter behind the pool's: exported by
// every build of the driver, but declared only in its private headers.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host,
                                                                   void* client,
                                                                   bson_error_t* error);
extern "C" void _mongoc_client_pool_set_stream_initiator(  // NOLINT(bugprone-reserved-identifier):
                                                           // the driver's name
    mongoc_client_pool_t* pool, mongoc_stream_initiator_t initiator, void* user_data);

// Each socket the driver gives up on passes here (-Wl,--wrap in
// CMakeLists.txt): its error, which mongoc_client_connect_tcp() drops with
// it, says why a connect failed. errno cannot: closing the socket has
// overwritten it by then.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name
extern "C" void __real_mongoc_socket_destroy(mongoc_socket_t* sock);
namespace {
thread_local int lastSocketError = 0;
thread_local platform::PeerSent lastPeerSent = platform::PeerSent::kUnknown;

// The head of 2.5.0's struct _mongoc_socket_t.
struct SocketHead {
#ifdef _WIN32
  std::uintptr_t descriptor;  // SOCKET
#else
  int descriptor;
#endif
};
}  // namespace
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name
extern "C" void __wrap_mongoc_socket_destroy(mongoc_socket_t* sock) {
  if (sock != nullptr) {
    if (mongoc_socket_errno(sock) != 0) lastSocketError = mongoc_socket_errno(sock);
    const auto descriptor =
        static_cast<std::intptr_t>(reinterpret_cast<const SocketHead*>(sock)->descriptor);
    const platform::PeerSent sent = platform::peerSent(descriptor);
    // One socket that heard from its peer is enough.
    if (lastPeerSent != platform::PeerSent::kSomething) lastPeerSent = sent;
  }
  __real_mongoc_socket_destroy(sock);
}

// 2.5.0's table: a type, twelve functions, three for later. A table that
// grew is a driver that may call what this one does not fill.
static_assert(sizeof(mongoc_stream_t) == sizeof(void*) * 16,
              "mongoc_stream_t changed: see seam::fillStreamTable");

namespace seam {

void setPoolInitiator(mongoc_client_pool_t* pool, mongoc_stream_initiator_t initiator,
                      void* context) {
  _mongoc_client_pool_set_stream_initiator(pool, initiator, context);
}

Connected connect(const mongoc_uri_t* uri, const mongoc_host_list_t* host, mongoc_client_t* client,
                  bson_error_t* error) {
  lastSocketError = 0;
  lastPeerSent = platform::PeerSent::kUnknown;
  mongoc_stream_t* stream = mongoc_client_default_stream_initiator(uri, host, client, error);
  if (stream != nullptr) return {stream, 0, platform::PeerSent::kUnknown};
  return {nullptr, lastSocketError, lastPeerSent};
}

namespace {

// What an X.509 verify result of OpenSSL's means (" (20): ..." after the
// driver's "certificate verify failed"): the numbers of x509_vfy.h.
Connect certificateVerdict(std::string_view numbered) {
  int result = 0;
  if (numbered.starts_with(" (")) {
    std::from_chars(numbered.data() + 2, numbered.data() + numbered.size(), result);
  }
  switch (result) {
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
    case 27:  // X509_V_ERR_CERT_UNTRUSTED
      return Connect::kCertificate;
    case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return Connect::kCertificateExpired;
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
      return Connect::kCertificateName;
    default:
      return Connect::kCertificateOther;
  }
}

// What OpenSSL's reason for a failed handshake says ("error:0A000410:SSL
// routines::sslv3 alert handshake failure"): the alert the server sent (RFC
// 8446 6.2), or what this side made of the server's bytes.
Connect handshakeVerdict(std::string_view reason) {
  const auto says = [reason](std::string_view words) {
    return reason.find(words) != std::string_view::npos;
  };
  for (std::string_view alert :
       {"alert unknown ca", "alert bad certificate", "alert certificate unknown",
        "alert certificate expired", "alert certificate revoked", "alert unsupported certificate",
        "alert access denied", "alert certificate required"}) {
    if (says(alert)) return Connect::kTlsClientCertificate;
  }
  for (std::string_view alert :
       {"alert protocol version", "alert insufficient security", "unsupported protocol",
        "no protocols available", "no shared cipher"}) {
    if (says(alert)) return Connect::kTlsVersion;
  }
  // Sent for either cause: TLS 1.2 has no alert of its own for a missing
  // client certificate.
  if (says("alert handshake failure")) return Connect::kTlsRefused;
  for (std::string_view local :
       {"wrong version number", "packet length too long", "http request", "unknown protocol"}) {
    if (says(local)) return Connect::kTlsNotTls;
  }
  if (says("unexpected eof")) return Connect::kTlsClosed;
  return Connect::kTlsFailed;
}

// What an SChannel status that the driver gives by number means (2.5.0:
// "Failed to initialize security context: (0x80090331) <the system's
// words>"): winerror.h's SEC_E_ codes, and the certificate chain's CERT_E_
// and CRYPT_E_ ones.
Connect schannelVerdict(std::uint32_t status) {
  switch (status) {
    case 0x80090325:  // SEC_E_UNTRUSTED_ROOT
    case 0x80090352:  // SEC_E_ISSUING_CA_UNTRUSTED
    case 0x800B0109:  // CERT_E_UNTRUSTEDROOT
    case 0x800B010A:  // CERT_E_CHAINING
    case 0x800B0111:  // CERT_E_UNTRUSTEDTESTROOT
      return Connect::kCertificate;
    case 0x80090328:  // SEC_E_CERT_EXPIRED
    case 0x800B0101:  // CERT_E_EXPIRED
      return Connect::kCertificateExpired;
    case 0x80090322:  // SEC_E_WRONG_PRINCIPAL
    case 0x800B010F:  // CERT_E_CN_NO_MATCH
      return Connect::kCertificateName;
    case 0x80090327:  // SEC_E_CERT_UNKNOWN
    case 0x80090349:  // SEC_E_CERT_WRONG_USAGE
    case 0x800B010C:  // CERT_E_REVOKED
    case 0x800B0110:  // CERT_E_WRONG_USAGE
    case 0x80092010:  // CRYPT_E_REVOKED
    case 0x80092012:  // CRYPT_E_NO_REVOCATION_CHECK
    case 0x80092013:  // CRYPT_E_REVOCATION_OFFLINE
      return Connect::kCertificateOther;
    case 0x80090320:  // SEC_E_INCOMPLETE_CREDENTIALS: the server asks for a certificate.
    case 0x8009030E:  // SEC_E_NO_CREDENTIALS
    case 0x8009030C:  // SEC_E_LOGON_DENIED: the server refused the one given.
      return Connect::kTlsClientCertificate;
    case 0x80090331:  // SEC_E_ALGORITHM_MISMATCH
    case 0x80090302:  // SEC_E_UNSUPPORTED_FUNCTION: a TLS version that one side does not take.
      return Connect::kTlsVersion;
    case 0x80090308:  // SEC_E_INVALID_TOKEN: bytes back that are no TLS record.
      return Connect::kTlsNotTls;
    case 0x80090317:  // SEC_E_CONTEXT_EXPIRED: the peer ended it.
    case 0x8009033F:  // SEC_E_SHUTDOWN_IN_PROGRESS
      return Connect::kTlsClosed;
    default:
      // SEC_E_ILLEGAL_MESSAGE among them: an alert or bytes that SChannel
      // could not read, which it does not tell apart.
      return Connect::kTlsFailed;
  }
}

}  // namespace

Connect failedConnect(const bson_error_t& error, const Connected& connected, long long elapsedMs,
                      std::int32_t timeoutMs, std::string& detail) {
  const int socketError = connected.socketError;
  const std::string_view message{error.message};
  if (error.domain == MONGOC_ERROR_STREAM && error.code == MONGOC_ERROR_STREAM_NAME_RESOLUTION) {
    return Connect::kUnresolved;
  }
  if (error.domain == MONGOC_ERROR_STREAM && error.code == MONGOC_ERROR_STREAM_CONNECT) {
    switch (platform::socketError(socketError)) {
      case platform::SocketError::kRefused:
        return Connect::kRefused;
      case platform::SocketError::kUnreachable:
        return Connect::kUnreachable;
      case platform::SocketError::kTimedOut:
        return Connect::kTimedOut;
      case platform::SocketError::kOther:
        break;
    }
    // The driver gave up on the connect's own timeout.
    if (elapsedMs + 50 >= timeoutMs) return Connect::kTimedOut;
    detail = platform::socketErrorText(socketError);
    return Connect::kFailed;
  }
  // The TLS stream's words (2.5.0: mongoc-stream-tls*.c); Windows' says no
  // more than "TLS handshake failed.".
  constexpr std::string_view kHandshakeFailed = "TLS handshake failed";
  constexpr std::string_view kVerifyFailed = "certificate verify failed";
  // OpenSSL's handshake succeeded, the driver's own check of the host name
  // did not (_mongoc_openssl_check_peer_hostname).
  if (message == "TLS handshake failed: Failed certificate verification") {
    return Connect::kCertificateName;
  }
  // SChannel's (mongoc-secure-channel.c): a read that found the end of the
  // connection, and the certificate's SEC_E_ codes that it names.
  if (message == "failed to receive handshake, SSL/TLS connection failed")
    return Connect::kTlsClosed;
  constexpr std::string_view kSchannelCertificate = "SSL Certification verification failed: ";
  if (message.starts_with(kSchannelCertificate)) {
    const std::string_view reason = message.substr(kSchannelCertificate.size());
    detail = reason;
    if (reason.starts_with("hostname")) return Connect::kCertificateName;  // SEC_E_WRONG_PRINCIPAL
    if (reason.starts_with("Untrusted root")) return Connect::kCertificate;  // SEC_E_UNTRUSTED_ROOT
    if (reason.starts_with("certificate has expired")) return Connect::kCertificateExpired;
    return Connect::kCertificateOther;
  }
  // The TLS stream could not be made from the client's settings
  // (mongoc-client.c): a file that OpenSSL or SChannel could not load, which
  // the driver names in its log.
  if (message == "Failed initialize TLS state.") return Connect::kTlsSetup;
  // SChannel's other statuses, by number, then in the system's words.
  for (std::string_view numbered : {"Failed to initialize security context: (0x",
                                    "initial InitializeSecurityContextA failed: (0x"}) {
    if (!message.starts_with(numbered)) continue;
    std::uint32_t status = 0;
    const char* digits = message.data() + numbered.size();
    const auto [end, failed] = std::from_chars(digits, message.data() + message.size(), status, 16);
    if (failed != std::errc{}) break;
    std::string_view words{end, static_cast<std::size_t>(message.data() + message.size() - end)};
    if (words.starts_with(") ")) words.remove_prefix(2);
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
      words.remove_suffix(1);
    }
    detail = words;
    return schannelVerdict(status);
  }
  if (message.starts_with("TLS handshake timed out")) return Connect::kTlsTimedOut;
  // A bare "failed" from a peer that sent nothing: the timers' race, not a refusal.
  if ((message == kHandshakeFailed || message == std::string{kHandshakeFailed} + ".") &&
      connected.peerSent == platform::PeerSent::kNothing) {
    return Connect::kTlsTimedOut;
  }
  if (const std::size_t at = message.find(kVerifyFailed); at != std::string_view::npos) {
    // "certificate verify failed (20): unable to get local issuer certificate"
    std::string_view reason = message.substr(at + kVerifyFailed.size());
    if (const std::size_t colon = reason.find("): "); colon != std::string_view::npos) {
      reason = reason.substr(colon + 3);
    }
    detail = reason.empty() ? std::string{kVerifyFailed} : std::string{reason};
    return certificateVerdict(message.substr(at + kVerifyFailed.size()));
  }
  if (message.starts_with(kHandshakeFailed)) {
    std::string_view reason = message.substr(kHandshakeFailed.size());
    if (reason.starts_with(": ")) reason.remove_prefix(2);
    if (reason == ".") reason = {};
    detail = reason;
    return handshakeVerdict(reason);
  }
  detail = message;
  return Connect::kFailed;
}

void fillStreamTable(mongoc_stream_t& table, const StreamFunctions& functions) {
  table = mongoc_stream_t{};
  // Beyond the driver's own stream types (mongoc-stream-private.h).
  table.type = 0x7D1;
  table.destroy = functions.destroy;
  table.failed = functions.failed;
  table.close = functions.close;
  table.flush = functions.flush;
  table.writev = functions.writev;
  table.readv = functions.readv;
  table.setsockopt = functions.setsockopt;
  table.get_base_stream = nullptr;  // The innermost.
  table.check_closed = functions.checkClosed;
  table.poll = functions.poll;
  table.timed_out = functions.timedOut;
  table.should_retry = functions.shouldRetry;
}

bool sameHost(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool honorsOption(std::string_view lowercaseName) {
  const std::string name{lowercaseName};
  if (mongoc_uri_option_is_int32(name.c_str()) || mongoc_uri_option_is_int64(name.c_str()) ||
      mongoc_uri_option_is_bool(name.c_str()) || mongoc_uri_option_is_utf8(name.c_str())) {
    return true;
  }
  // Read by name in mongoc_uri_apply_options().
  for (std::string_view byName :
       {MONGOC_URI_W, MONGOC_URI_AUTHMECHANISM, MONGOC_URI_AUTHSOURCE,
        MONGOC_URI_AUTHMECHANISMPROPERTIES, MONGOC_URI_READCONCERNLEVEL, MONGOC_URI_COMPRESSORS,
        MONGOC_URI_READPREFERENCETAGS, MONGOC_URI_GSSAPISERVICENAME}) {
    if (lowercaseName == byName) return true;
  }
  return false;
}

std::vector<OptionEntry> optionEntries(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  const std::size_t scheme = text.find("://");
  if (scheme == npos) return {};
  const std::string_view rest = text.substr(scheme + 3);
  const std::size_t at = rest.find('@');
  const std::size_t hostsEnd = rest.find_first_of("/?", at == npos ? 0 : at);
  const std::size_t query = hostsEnd == npos ? npos : rest.find('?', hostsEnd);
  if (query == npos) return {};
  std::vector<OptionEntry> entries;
  std::string_view remain = rest.substr(query + 1);
  while (!remain.empty()) {
    const std::size_t amp = std::min(remain.find('&'), remain.size());
    const std::string_view entry = remain.substr(0, amp);
    const std::size_t equals = std::min(entry.find('='), entry.size());
    entries.push_back({std::string{entry.substr(0, equals)},
                       percentDecoded(entry.substr(std::min(equals + 1, entry.size())))});
    remain.remove_prefix(std::min(amp + 1, remain.size()));
  }
  return entries;
}

namespace {

constexpr std::string_view kSelectionTimeout = "`serverSelectionTimeoutMS` expired";

// A part as it compares with another: the driver quotes the same words with
// either quote ("Invalid host specifier "h": Invalid host specifier 'h'").
std::string normalized(std::string_view part) {
  std::string out = asciiLowered(part);
  std::erase_if(out, [](char c) { return c == '"' || c == '\''; });
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

// The mechanism that a command begins, or empty.
std::string beginsWith(const bson_t* command) {
  bson_iter_t it;
  const bool begins = bson_iter_init_find(&it, command, "saslStart") ||
                      bson_iter_init_find(&it, command, "authenticate");
  return begins ? bson_fields::text(command, "mechanism") : std::string{};
}

// The same of a command, or of the one that a hello carries.
std::string mechanismOf(const bson_t* command) {
  if (std::string mechanism = beginsWith(command); !mechanism.empty()) return mechanism;
  bson_iter_t it;
  if (!bson_iter_init_find(&it, command, "speculativeAuthenticate") ||
      !BSON_ITER_HOLDS_DOCUMENT(&it)) {
    return {};
  }
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(&it, &length, &data);
  bson_t inner;
  return bson_init_static(&inner, data, length) ? beginsWith(&inner) : std::string{};
}

}  // namespace

std::string sayOnce(std::string_view words) {
  std::vector<std::string> seen;
  std::string out;
  std::size_t at = 0;
  std::string_view separator;
  while (at <= words.size()) {
    const std::size_t colon = words.find(": ", at);
    const std::size_t semicolon = words.find("; ", at);
    const std::size_t end = std::min(colon, semicolon);
    std::string part{
        words.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)};
    if (part.size() > 2 && part.back() == ')') {
      const std::size_t open = part.rfind(" (");
      if (open != std::string::npos &&
          std::find(seen.begin(), seen.end(),
                    normalized(part.substr(open + 2, part.size() - open - 3))) != seen.end()) {
        part.erase(open);
      }
    }
    const std::string key = normalized(part);
    if (key.empty() || std::find(seen.begin(), seen.end(), key) == seen.end()) {
      if (!out.empty()) out += separator;
      out += part;
      seen.push_back(key);
    }
    if (end == std::string_view::npos) break;
    separator = words.substr(end, 2);
    at = end + 2;
  }
  return out;
}

std::string driverWords(std::string message, const std::vector<std::string>& warnings) {
  bool first = true;
  for (const std::string& warning : warnings) {
    if (!message.empty()) message += first ? ": " : "; ";
    message += warning;
    first = false;
  }
  return message;
}

std::string withoutPhrase(std::string message, std::string_view phrase) {
  const std::size_t at = message.find(phrase);
  if (at == std::string::npos) return message;
  std::size_t begin = at;
  std::size_t end = at + phrase.size();
  if (message.compare(end, 2, ": ") == 0) {
    end += 2;
  } else if (begin >= 2 && message.compare(begin - 2, 2, ": ") == 0) {
    begin -= 2;
  }
  message.erase(begin, end - begin);
  return message;
}

bool selectionTimedOut(const bson_error_t& error) {
  return error.domain == MONGOC_ERROR_SERVER_SELECTION &&
         std::string_view{error.message}.find(kSelectionTimeout) != std::string_view::npos;
}

std::string wordsOf(const bson_error_t& error, const std::vector<std::string>& warnings,
                    Unsaid unsaid) {
  std::string message = error.message;
  if (unsaid.selectionTimeout) message = withoutPhrase(std::move(message), kSelectionTimeout);
  // mongoc-cluster.c: "Failed to send \"%s\" command with database \"%s\"".
  constexpr std::string_view kFailedToSend = "Failed to send \"";
  constexpr std::string_view kWithDatabase = "\" command with database \"";
  if (unsaid.commandSent && message.starts_with(kFailedToSend)) {
    const std::size_t database = message.find(kWithDatabase);
    const std::size_t end = database == std::string::npos
                                ? database
                                : message.find('"', database + kWithDatabase.size());
    // The prefix, and the ": " that joins it to the cause it wraps.
    if (end != std::string::npos)
      message.erase(0, message.compare(end + 1, 2, ": ") == 0 ? end + 3 : end + 1);
  }
  return sayOnce(driverWords(std::move(message), warnings));
}

std::string mechanismBegun(std::string_view message) {
  constexpr std::int32_t kOpQuery = 2004;
  constexpr std::int32_t kOpMsg = 2013;
  const mongo::Owned<mcd_rpc_message, mcd_rpc_message_destroy> rpc{
      mcd_rpc_message_from_data(message.data(), message.size(), nullptr)};
  if (!rpc) return {};
  const void* body = nullptr;
  const std::int32_t op = mcd_rpc_header_get_op_code(rpc.get());
  if (op == kOpQuery) body = mcd_rpc_op_query_get_query(rpc.get());
  if (op == kOpMsg) {
    for (std::size_t i = 0; i < mcd_rpc_op_msg_get_sections_count(rpc.get()); ++i) {
      if (mcd_rpc_op_msg_section_get_kind(rpc.get(), i) == 0)
        body = mcd_rpc_op_msg_section_get_body(rpc.get(), i);
    }
  }
  if (body == nullptr) return {};
  // The parser checked the document's length against the message's.
  std::uint32_t length = 0;
  std::memcpy(&length, body, sizeof length);
  length = BSON_UINT32_FROM_LE(length);
  bson_t command;
  if (!bson_init_static(&command, static_cast<const std::uint8_t*>(body), length)) return {};
  return mechanismOf(&command);
}

bool x509WithoutTls(const mongoc_uri_t* uri) {
  const char* mechanism = mongoc_uri_get_auth_mechanism(uri);
  return mechanism != nullptr && std::string_view{mechanism} == "MONGODB-X509" &&
         !mongoc_uri_get_tls(uri);
}

}  // namespace seam
