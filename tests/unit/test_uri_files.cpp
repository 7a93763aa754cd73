#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "core/cause.h"
#include "core/handles.h"
#include "driver/driver_log.h"
#include "driver/uri_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSent = " Nothing was sent to any server.";
constexpr std::string_view kCaRemedy =
    " Give the path of the CA's certificate (a PEM file) in DB_URI.";
constexpr std::string_view kKeyRemedy =
    " Give the path of the client's certificate with its private key (one PEM file) in DB_URI.";
#ifdef _WIN32
constexpr std::string_view kUnusableKey =
    " holds an encrypted or EC private key, which Windows' TLS cannot use. Give the key "
    "unencrypted, as -----BEGIN PRIVATE KEY----- (PKCS#8) or -----BEGIN RSA PRIVATE KEY-----, for "
    "example from openssl pkcs8 -topk8 -nocrypt.";
#endif

// The system's words for a file that is not there.
#ifdef _WIN32
constexpr std::string_view kNoSuchFile = "File not found";  // Wine's; Windows says more.
#else
constexpr std::string_view kNoSuchFile = "No such file or directory";
#endif

// A PEM block of the kind named: the check reads the lines, not the base64.
std::string pem(std::string_view kind) {
  const std::string k{kind};
  return "-----BEGIN " + k + "-----\nTUlJQmZha2VCYXNlNjR0ZXh0Zm9yYXRlc3Q=\n-----END " + k +
         "-----\n";
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A value for the string: all but the unreserved characters percent-encoded.
std::string encoded(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::string_view{"-._~/"}.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += "0123456789ABCDEF"[byte >> 4];
      out += "0123456789ABCDEF"[byte & 0xF];
    }
  }
  return out;
}

class UriFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    do {
      dir_ = fs::temp_directory_path() / ("uri_files." + std::to_string(random()));
    } while (!fs::create_directory(dir_));
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A file of the test's folder with `contents`; its path in UTF-8.
  std::string make(std::u8string_view name, std::string_view contents) const {
    const fs::path path = dir_ / name;
    std::ofstream{path, std::ios::binary} << contents;
    return utf8(path);
  }

  std::string at(std::u8string_view name) const { return utf8(dir_ / name); }

  // What the check says of the string with `options`, or "" for nothing.
  static std::string said(const std::string& options) {
    DriverLog log;  // The driver warns of the ssl names; kept off the test's output.
    const std::string text = "mongodb://svc:pw@db1:27017,db2/TALVO?" + options;
    bson_error_t error{};
    const mongo::UriPtr parsed{mongoc_uri_new_with_error(text.c_str(), &error)};
    EXPECT_TRUE(parsed) << text << ": " << error.message;
    if (!parsed) return "(unparsed)";
    const MaybeError refused = uri_files::check(parsed.get());
    return refused ? refused->message() : std::string{};
  }

  fs::path dir_;
};

struct Case {
  std::string options;
  std::string says;  // Without kSent; "" when the string passes.
};

TEST_F(UriFilesTest, EachFileIsTakenOrRefusedInWordsOfItsOwn) {
  const std::string cert = pem("CERTIFICATE");
  const std::string missing = at(u8"missing.pem");
  const std::string folder = utf8(dir_);
  const std::string empty = make(u8"empty.pem", "");
  const std::string text = make(u8"notes.txt", "a CA's certificate, once exported\n");
  const std::string der = make(u8"ca.cer", std::string{"\x30\x82\x03\x0a\x30\x82\x01\xf2", 8});
  const std::string ca = make(u8"ca.pem", "Subject: CN=ops CA\n" + cert + cert);
  const std::string certOnly = make(u8"cert.pem", cert);
  const std::string keyOnly = make(u8"key.pem", pem("PRIVATE KEY"));
  const std::string pkcs8 = make(u8"pkcs8.pem", cert + pem("PRIVATE KEY"));
  const std::string pkcs1 = make(u8"pkcs1.pem", pem("RSA PRIVATE KEY") + cert);
  const std::string sec1 = make(u8"sec1.pem", cert + pem("EC PRIVATE KEY"));
  const std::string encrypted = make(u8"encrypted.pem", cert + pem("ENCRYPTED PRIVATE KEY"));
  const std::string chinese = make(u8"證書.pem", cert);
  const std::string chineseMissing = at(u8"憑證/用戶.pem");
  // Read up to the limit for its lines; past it, only opened.
  const std::string atLimit = make(u8"limit.pem", std::string(uri_files::kReadLimit, 'x'));
  const std::string pastLimit = make(u8"large.pem", std::string(uri_files::kReadLimit + 1, 'x'));

  const std::string noCa = " holds no PEM certificate (no -----BEGIN CERTIFICATE----- line).";
  const Case cases[] = {
      // The CA's certificate. A tls option turns TLS on without tls=true.
      {"tlsCAFile=" + encoded(missing),
       cause::named(cause::kFileUnreadable, "tlsCAFile=" + missing +
                                                " cannot be read: " + std::string{kNoSuchFile} +
                                                "." + std::string{kCaRemedy})},
      {"tls=true&tlsCAFile=" + encoded(folder),
       cause::named(cause::kFileFolder,
                    "tlsCAFile=" + folder + " is a folder, not a file." + std::string{kCaRemedy})},
      {"tls=true&tlsCAFile=" + encoded(empty),
       cause::named(cause::kFileContents, "tlsCAFile=" + empty + noCa + std::string{kCaRemedy})},
      {"tls=true&tlsCAFile=" + encoded(text),
       cause::named(cause::kFileContents, "tlsCAFile=" + text + noCa + std::string{kCaRemedy})},
      {"tls=true&tlsCAFile=" + encoded(der),
       cause::named(cause::kFileContents, "tlsCAFile=" + der + noCa + std::string{kCaRemedy})},
      {"tls=true&tlsCAFile=" + encoded(ca), ""},
      {"tls=true&tlsCAFile=",
       cause::named(
           cause::kFileNoPath,
           "tlsCAFile has no value; it takes the path of a PEM file. Correct it in DB_URI.")},
      {"tls=true&tlsCAFile=" + encoded(atLimit),
       cause::named(cause::kFileContents, "tlsCAFile=" + atLimit + noCa + std::string{kCaRemedy})},
      {"tls=true&tlsCAFile=" + encoded(pastLimit), ""},
      // The client's certificate with its key, in any of the key's forms.
      {"tls=true&tlsCertificateKeyFile=" + encoded(certOnly),
       cause::named(cause::kFileContents, "tlsCertificateKeyFile=" + certOnly +
                                              " holds a certificate but no private key (no "
                                              "-----BEGIN ... PRIVATE KEY----- line)." +
                                              std::string{kKeyRemedy})},
      {"tls=true&tlsCertificateKeyFile=" + encoded(keyOnly),
       cause::named(
           cause::kFileContents,
           "tlsCertificateKeyFile=" + keyOnly +
               " holds a private key but no certificate (no -----BEGIN CERTIFICATE----- line)." +
               std::string{kKeyRemedy})},
      {"tls=true&tlsCertificateKeyFile=" + encoded(empty),
       cause::named(cause::kFileContents, "tlsCertificateKeyFile=" + empty +
                                              " holds no PEM certificate and no private key." +
                                              std::string{kKeyRemedy})},
      {"tls=true&tlsCertificateKeyFile=" + encoded(missing),
       cause::named(cause::kFileUnreadable, "tlsCertificateKeyFile=" + missing +
                                                " cannot be read: " + std::string{kNoSuchFile} +
                                                "." + std::string{kKeyRemedy})},
      {"tls=true&tlsCertificateKeyFile=",
       cause::named(cause::kFileNoPath,
                    "tlsCertificateKeyFile has no value; it takes the path of a PEM file. Correct "
                    "it in DB_URI.")},
      {"tls=true&tlsCertificateKeyFile=" + encoded(pkcs8), ""},
      {"tls=true&tlsCertificateKeyFile=" + encoded(pkcs1), ""},
#ifdef _WIN32
      // Windows' TLS would connect without them.
      {"tls=true&tlsCertificateKeyFile=" + encoded(sec1),
       cause::named(cause::kFileKeyUnusable,
                    "tlsCertificateKeyFile=" + sec1 + std::string{kUnusableKey})},
      {"tls=true&tlsCertificateKeyFile=" + encoded(encrypted) + "&tlsCertificateKeyFilePassword=pw",
       cause::named(cause::kFileKeyUnusable,
                    "tlsCertificateKeyFile=" + encrypted + std::string{kUnusableKey})},
#else
      {"tls=true&tlsCertificateKeyFile=" + encoded(sec1), ""},
      {"tls=true&tlsCertificateKeyFile=" + encoded(encrypted) + "&tlsCertificateKeyFilePassword=pw",
       ""},
#endif
      // Both files are checked, the CA's first.
      {"tls=true&tlsCAFile=" + encoded(ca) + "&tlsCertificateKeyFile=" + encoded(certOnly),
       cause::named(cause::kFileContents, "tlsCertificateKeyFile=" + certOnly +
                                              " holds a certificate but no private key (no "
                                              "-----BEGIN ... PRIVATE KEY----- line)." +
                                              std::string{kKeyRemedy})},
      {"tls=true&tlsCertificateKeyFile=" + encoded(missing) + "&tlsCAFile=" + encoded(empty),
       cause::named(cause::kFileContents, "tlsCAFile=" + empty + noCa + std::string{kCaRemedy})},
      // Without TLS the driver reads neither: nothing is said.
      {"tls=false&tlsCAFile=" + encoded(missing) + "&tlsCertificateKeyFile=" + encoded(folder), ""},
      {"ssl=false&sslCertificateAuthorityFile=" + encoded(missing), ""},
      {"appName=ops", ""},
      // The deprecated names, and another case, as the string spells them.
      {"ssl=true&sslCertificateAuthorityFile=" + encoded(missing),
       cause::named(cause::kFileUnreadable, "sslCertificateAuthorityFile=" + missing +
                                                " cannot be read: " + std::string{kNoSuchFile} +
                                                "." + std::string{kCaRemedy})},
      {"sslClientCertificateKeyFile=" + encoded(certOnly),
       cause::named(cause::kFileContents, "sslClientCertificateKeyFile=" + certOnly +
                                              " holds a certificate but no private key (no "
                                              "-----BEGIN ... PRIVATE KEY----- line)." +
                                              std::string{kKeyRemedy})},
      {"TLSCAFILE=" + encoded(folder),
       cause::named(cause::kFileFolder,
                    "TLSCAFILE=" + folder + " is a folder, not a file." + std::string{kCaRemedy})},
      {"ssl=true&sslCertificateAuthorityFile=" + encoded(ca) +
           "&sslClientCertificateKeyFile=" + encoded(pkcs1),
       ""},
      // A name in UTF-8 opens; one that is not there is named as written.
      {"tls=true&tlsCAFile=" + encoded(chinese), ""},
      {"tls=true&tlsCAFile=" + encoded(chineseMissing),
       cause::named(cause::kFileUnreadable,
                    "tlsCAFile=" + chineseMissing + " cannot be read: " +
#ifdef _WIN32
                        "Path not found" +  // Wine's words: its folder is missing too.
#else
                        std::string{kNoSuchFile} +
#endif
                        "." + std::string{kCaRemedy})},
  };
  for (const Case& c : cases) {
    const std::string expected = c.says.empty() ? "" : c.says + std::string{kSent};
    EXPECT_EQ(said(c.options), expected) << c.options;
  }
}

#ifdef _WIN32
// A file that another program holds open alone: the system's words for it.
TEST_F(UriFilesTest, AFileThatCannotBeOpenedIsRefusedInTheSystemsWords) {
  const std::string held = make(u8"held.pem", pem("CERTIFICATE"));
  const HANDLE holder = CreateFileW((dir_ / u8"held.pem").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string says = said("tlsCAFile=" + encoded(held));
  CloseHandle(holder);
  EXPECT_EQ(says, cause::named(cause::kFileUnreadable, "tlsCAFile=" + held +
                                                           " cannot be read: Sharing violation." +
                                                           std::string{kCaRemedy}) +
                      std::string{kSent});
  EXPECT_EQ(said("tlsCAFile=" + encoded(held)), "");  // Let go, it opens.
}
#else
// A file that the user may not read; as root, the test reads as nobody.
TEST_F(UriFilesTest, AFileThatCannotBeOpenedIsRefusedInTheSystemsWords) {
  const std::string locked = make(u8"locked.pem", pem("CERTIFICATE"));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const bool asNobody = ::geteuid() == 0;  // Root reads any file.
  constexpr uid_t kNobody = 65534;
  if (asNobody) {
    ASSERT_EQ(::seteuid(kNobody), 0);
  }
  const std::string says = said("tlsCAFile=" + encoded(locked));
  if (asNobody) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(says, cause::named(cause::kFileUnreadable, "tlsCAFile=" + locked +
                                                           " cannot be read: Permission denied." +
                                                           std::string{kCaRemedy}) +
                      std::string{kSent});
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  EXPECT_EQ(said("tlsCAFile=" + encoded(locked)), "");  // Readable again, it passes.
}
#endif

}  // namespace
