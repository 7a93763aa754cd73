#pragma once
// The files that the connection string names, checked before anything is
// sent: the CA's certificate (tlsCAFile) and the client's certificate with
// its key (tlsCertificateKeyFile). The driver reads them only as it opens
// its first TLS connection, and a file it cannot read then fails as "could
// not be reached (Failed initialize TLS state.)" with OpenSSL, or is passed
// over with SChannel (Windows), whose handshake then fails on the server's
// certificate or the server's demand for one: either way a local file is
// blamed on the network. Refused here instead, in words that name the option,
// the path and the system's reason.

#include <mongoc/mongoc.h>

#include <cstddef>

#include "core/error.h"

namespace uri_files {

/// The most of a file that is read for its PEM lines (a CA bundle is some
/// 200 KB); a larger file is only opened.
inline constexpr std::size_t kReadLimit = std::size_t{1} << 20;

/// The first of the string's files (as the driver read `parsed`) that the
/// driver could not use: one that cannot be opened, a folder, one without
/// the PEM lines it needs, or an option with no path. Nothing when the
/// string has no TLS, with which the driver never reads them. The error
/// names the option as the string spells it and the path as the driver
/// decoded it; it never quotes the file.
MaybeError check(const mongoc_uri_t* parsed);

}  // namespace uri_files
