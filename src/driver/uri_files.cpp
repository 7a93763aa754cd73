#include "driver/uri_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "core/escapes.h"
#include "core/platform.h"
#include "driver/driver_error.h"
#include "seam/driver_seam.h"

namespace uri_files {

namespace {

// The lines that begin a certificate and a private key, as the driver's TLS
// libraries look for them: SChannel (Windows) searches the text for these
// very strings; OpenSSL reads the same PEM blocks.
constexpr std::string_view kCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::array<std::string_view, 4> kPrivateKeys{
    "-----BEGIN PRIVATE KEY-----",            // PKCS#8
    "-----BEGIN RSA PRIVATE KEY-----",        // PKCS#1
    "-----BEGIN EC PRIVATE KEY-----",         // SEC 1
    "-----BEGIN ENCRYPTED PRIVATE KEY-----",  // PKCS#8, with tlsCertificateKeyFilePassword
};

// The driver's TLS on Windows (SChannel, mongoc-secure-channel.c) takes
// from the file an RSA key (PKCS#1) or an unencrypted PKCS#8 one. It logs
// any other and connects without a client certificate, which the server
// then refuses for a reason that the run cannot see.
constexpr std::array<std::string_view, 3> kKeysSchannelRefuses{
    "-----BEGIN EC PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----",
    "Proc-Type: 4,ENCRYPTED",  // A PKCS#1 key encrypted the older way.
};

// One of the string's file options.
struct FileOption {
  const char* name;        // As the driver keeps it (lower case, the tls name).
  const char* older;       // The deprecated name that the driver keeps under it.
  std::string_view shown;  // The tls name as its documentation spells it.
  bool key;                // A client's certificate with its key, not a CA's certificate.
  std::string_view remedy;
};

constexpr std::array kFileOptions{
    FileOption{MONGOC_URI_TLSCAFILE, MONGOC_URI_SSLCERTIFICATEAUTHORITYFILE, "tlsCAFile", false,
               "Give the path of the CA's certificate (a PEM file) in DB_URI."},
    FileOption{MONGOC_URI_TLSCERTIFICATEKEYFILE, MONGOC_URI_SSLCLIENTCERTIFICATEKEYFILE,
               "tlsCertificateKeyFile", true,
               "Give the path of the client's certificate with its private key (one PEM file) in "
               "DB_URI."},
};

// The option's name as the string spells it: the last entry of either name
// is the one whose value the driver kept.
std::string spelt(const mongoc_uri_t* parsed, const FileOption& option) {
  std::string name{option.shown};
  const char* text = mongoc_uri_get_string(parsed);
  if (text == nullptr) return name;
  for (const seam::OptionEntry& entry : seam::optionEntries(text)) {
    const std::string lower = asciiLowered(entry.name);
    if (lower == option.name || lower == option.older) name = entry.name;
  }
  return name;
}

bool holds(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

// What the file lacks of what the driver needs from it, or "" for nothing.
std::string_view lacking(std::string_view text, bool key) {
  const bool certificate = holds(text, kCertificate);
  if (!key) {
    return certificate ? "" : "holds no PEM certificate (no -----BEGIN CERTIFICATE----- line)";
  }
  const bool privateKey =
      std::any_of(kPrivateKeys.begin(), kPrivateKeys.end(),
                  [text](std::string_view marker) { return holds(text, marker); });
  if (certificate && privateKey) return "";
  if (certificate) {
    return "holds a certificate but no private key (no -----BEGIN ... PRIVATE KEY----- line)";
  }
  if (privateKey) {
    return "holds a private key but no certificate (no -----BEGIN CERTIFICATE----- line)";
  }
  return "holds no PEM certificate and no private key";
}

// The file's bytes (a private key, maybe) leave no copy behind in the heap.
void wipe(std::string& bytes) {
  volatile char* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

MaybeError checkFile(const mongoc_uri_t* parsed, const FileOption& option) {
  // The driver keeps an empty value as it stands, and then opens "".
  const char* path = mongoc_uri_get_option_as_utf8(parsed, option.name, nullptr);
  if (path == nullptr) return std::nullopt;
  const std::string name = spelt(parsed, option);
  if (*path == '\0') {
    return refusedBeforeSending(
        cause::kFileNoPath,
        name + " has no value; it takes the path of a PEM file. Correct it in DB_URI.");
  }
  const std::string said = name + "=" + path;
  platform::FileStart file = platform::readFileStart(path, kReadLimit);
  switch (file.found) {
    case platform::FileStart::Found::kUnreadable:
      return refusedBeforeSending(cause::kFileUnreadable, said + " cannot be read: " + file.error +
                                                              ". " + std::string{option.remedy});
    case platform::FileStart::Found::kFolder:
      return refusedBeforeSending(cause::kFileFolder,
                                  said + " is a folder, not a file. " + std::string{option.remedy});
    case platform::FileStart::Found::kFile:
      break;
  }
  // A larger file, or no regular one, the driver may still read: it opened.
  const std::string_view lack = file.whole ? lacking(file.bytes, option.key) : "";
  const bool unusable =
      platform::kTlsIsSchannel && option.key && lack.empty() &&
      std::any_of(kKeysSchannelRefuses.begin(), kKeysSchannelRefuses.end(),
                  [&file](std::string_view marker) { return holds(file.bytes, marker); });
  wipe(file.bytes);
  if (unusable) {
    return refusedBeforeSending(
        cause::kFileKeyUnusable,
        said +
            " holds an encrypted or EC private key, which Windows' TLS cannot use. Give the key "
            "unencrypted, as -----BEGIN PRIVATE KEY----- (PKCS#8) or -----BEGIN RSA PRIVATE "
            "KEY-----, for example from openssl pkcs8 -topk8 -nocrypt.");
  }
  if (lack.empty()) return std::nullopt;
  return refusedBeforeSending(cause::kFileContents,
                              said + " " + std::string{lack} + ". " + std::string{option.remedy});
}

}  // namespace

MaybeError check(const mongoc_uri_t* parsed) {
  if (!mongoc_uri_get_tls(parsed)) return std::nullopt;  // The driver reads neither file.
  for (const FileOption& option : kFileOptions) {
    if (MaybeError refusal = checkFile(parsed, option)) return refusal;
  }
  return std::nullopt;
}

}  // namespace uri_files
