#pragma once
// The short names of the causes that a ❌ line gives, by the layer that
// tells them: an operator looks the name up in either guide's table, in the
// language they read best. A released name never changes meaning: a new
// cause gets a new name, and a name that is no longer given stays retired.

#include <array>
#include <string>
#include <string_view>

namespace cause {

using Name = std::string_view;

// E1: the connection string, as the operator set it.
inline constexpr Name kNoConnectionString = "E101";  // DB_URI is unset or empty.
inline constexpr Name kUnparsable = "E102";          // The driver cannot read the string.
inline constexpr Name kCopiedAlong = "E103";     // A space, quote or invisible character at an end.
inline constexpr Name kStrayCharacter = "E104";  // A control or invisible character inside.
inline constexpr Name kBatchPercent = "E105";    // %% from a .bat file.
inline constexpr Name kCaretAmpersand = "E106";  // ^& inside cmd's quotes.
inline constexpr Name kUnencoded =
    "E107";  // '@' or ':' not percent-encoded in the user information.
inline constexpr Name kNoSuchOption = "E108";  // A misspelt or unknown option.
inline constexpr Name kUnsupportedOption =
    "E109";  // Another driver's option that the tool cannot honor.
inline constexpr Name kIgnoredValue = "E110";    // An option without a value the driver would use.
inline constexpr Name kX509WithoutTls = "E111";  // MONGODB-X509 without tls=true.
inline constexpr Name kSrvHosts = "E112";  // mongodb+srv:// with more than one host, or a port.
inline constexpr Name kNotLoadBalanced = "E113";  // loadBalanced=true, and no load balancer.

// E2: the files that the string names.
inline constexpr Name kFileNoPath = "E201";       // A file option with no path.
inline constexpr Name kFileUnreadable = "E202";   // Missing, or not readable.
inline constexpr Name kFileFolder = "E203";       // A folder, not a file.
inline constexpr Name kFileContents = "E204";     // No certificate, or no private key, in it.
inline constexpr Name kFileKeyUnusable = "E205";  // A private key that Windows' TLS cannot use.
inline constexpr Name kFileNotLoaded = "E206";    // The TLS library could not load them.

// E3: reaching the hosts.
inline constexpr Name kUnresolved = "E301";   // A host name that does not resolve.
inline constexpr Name kRefused = "E302";      // Connection refused.
inline constexpr Name kNoAnswer = "E303";     // No answer to the TCP connect.
inline constexpr Name kNoRoute = "E304";      // No route to the host.
inline constexpr Name kSocketError = "E305";  // Another socket error.
inline constexpr Name kNoPrimary = "E306";    // Members answered; none is the primary.
inline constexpr Name kOtherSet = "E307";    // The hosts are not the replica set that DB_URI names.
inline constexpr Name kOtherNames = "E308";  // The set names its members by names not reached here.

// E4: TLS.
inline constexpr Name kTlsSilent = "E401";             // No answer to the TLS handshake.
inline constexpr Name kCertificateUntrusted = "E402";  // Not signed by a trusted CA.
inline constexpr Name kCertificateExpired = "E403";    // Expired or not yet valid.
inline constexpr Name kCertificateName = "E404";       // Does not name the host.
inline constexpr Name kCertificateOther = "E405";      // Does not verify for another reason.
inline constexpr Name kTlsNotTls = "E406";             // The peer answered, not with TLS.
inline constexpr Name kTlsClientCertificate = "E407";  // The client certificate refused or wanted.
inline constexpr Name kTlsVersion = "E408";            // No TLS version or cipher in common.
inline constexpr Name kTlsRefused = "E409";  // "Handshake failure": 408 or 407, unsaid which.
inline constexpr Name kTlsClosed = "E410";   // Closed during the handshake.
inline constexpr Name kTlsFailed = "E411";   // Another TLS failure.

// E5: the wire.
inline constexpr Name kOtherProtocol = "E501";    // Another protocol answered (HTTP, SSH, ...).
inline constexpr Name kTlsNotAsked = "E502";      // TLS answered; DB_URI does not ask for it.
inline constexpr Name kClosedSilently = "E503";   // Closed the connection without answering.
inline constexpr Name kSilent = "E504";           // Accepted the connection, then said nothing.
inline constexpr Name kHelloRefused = "E505";     // The hello failed.
inline constexpr Name kNoReply = "E506";          // No reply to createIndexes.
inline constexpr Name kClosedOnCommand = "E507";  // Closed before it answered createIndexes.
inline constexpr Name kHelloBrokenOff = "E508";   // Its reply to the hello broke off.
inline constexpr Name kHelloUnreadable = "E509";  // A reply to the hello the driver cannot read.

// E6: the server's replies.
inline constexpr Name kAuthentication = "E601";       // The credentials were refused.
inline constexpr Name kIndexConflict = "E602";        // Another index with that key or name.
inline constexpr Name kCannotCreate = "E603";         // The server cannot create the index.
inline constexpr Name kNoRight = "E604";              // The user may not create indexes.
inline constexpr Name kNoLogin = "E605";              // A login is required; DB_URI names no user.
inline constexpr Name kNotPrimary = "E606";           // No longer the primary.
inline constexpr Name kDirectSecondary = "E607";      // directConnection=true on a secondary.
inline constexpr Name kShuttingDown = "E608";         // The server is shutting down.
inline constexpr Name kView = "E609";                 // The name is a view's.
inline constexpr Name kBusy = "E610";                 // Another operation on the collection.
inline constexpr Name kBuildAborted = "E611";         // The server aborted the build.
inline constexpr Name kLocked = "E612";               // The collection was locked.
inline constexpr Name kNoCreateIndexes = "E613";      // The server does not know createIndexes.
inline constexpr Name kShardUnreachable = "E614";     // A router could not reach a shard.
inline constexpr Name kWriteConcernTimeout = "E615";  // The index made; w= not confirmed in time.
inline constexpr Name kWriteConcernUnmet = "E616";    // w= asks for what the set cannot give.
inline constexpr Name kWriteConcernMode = "E617";     // w= names no mode of the set.
inline constexpr Name kServerRefused = "E618";        // Another refusal: the server's words say it.

// E7: this computer, and the run itself.
inline constexpr Name kDeadline = "E701";       // The deadline passed, with nothing more seen.
inline constexpr Name kNotStarted = "E702";     // The driver's process could not be started.
inline constexpr Name kDriverStopped = "E703";  // The driver's process stopped unexpectedly.
inline constexpr Name kTooMuchMemory = "E704";  // The driver's process took too much memory.
inline constexpr Name kToolStopped = "E705";    // The tool itself stopped unexpectedly.
inline constexpr Name kDriverFailed = "E706";   // Another driver failure: its words say it.

/// Every name, for the check that both guides explain each.
inline constexpr std::array kAll{
    kNoConnectionString,
    kUnparsable,
    kCopiedAlong,
    kStrayCharacter,
    kBatchPercent,
    kCaretAmpersand,
    kUnencoded,
    kNoSuchOption,
    kUnsupportedOption,
    kIgnoredValue,
    kX509WithoutTls,
    kSrvHosts,
    kNotLoadBalanced,
    kFileNoPath,
    kFileUnreadable,
    kFileFolder,
    kFileContents,
    kFileKeyUnusable,
    kFileNotLoaded,
    kUnresolved,
    kRefused,
    kNoAnswer,
    kNoRoute,
    kSocketError,
    kNoPrimary,
    kOtherSet,
    kOtherNames,
    kTlsSilent,
    kCertificateUntrusted,
    kCertificateExpired,
    kCertificateName,
    kCertificateOther,
    kTlsNotTls,
    kTlsClientCertificate,
    kTlsVersion,
    kTlsRefused,
    kTlsClosed,
    kTlsFailed,
    kOtherProtocol,
    kTlsNotAsked,
    kClosedSilently,
    kSilent,
    kHelloRefused,
    kNoReply,
    kClosedOnCommand,
    kHelloBrokenOff,
    kHelloUnreadable,
    kAuthentication,
    kIndexConflict,
    kCannotCreate,
    kNoRight,
    kNoLogin,
    kNotPrimary,
    kDirectSecondary,
    kShuttingDown,
    kView,
    kBusy,
    kBuildAborted,
    kLocked,
    kNoCreateIndexes,
    kShardUnreachable,
    kWriteConcernTimeout,
    kWriteConcernUnmet,
    kWriteConcernMode,
    kServerRefused,
    kDeadline,
    kNotStarted,
    kDriverStopped,
    kTooMuchMemory,
    kToolStopped,
    kDriverFailed,
};

/// `text` as a ❌ line gives it: "[E302] text".
inline std::string named(Name name, std::string_view text) {
  std::string out{"["};
  out += name;
  out += "] ";
  out += text;
  return out;
}

}  // namespace cause
