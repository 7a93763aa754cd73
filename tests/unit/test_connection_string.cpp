#include <gtest/gtest.h>

#include <string>

#include "core/connection_string.h"
#include "driver/driver_log.h"

namespace {

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// 320 characters with no English word in them, so that any run of them in a
// message is a trace of the password.
const std::string kLong = repeated("Xq7Zv9Wj", 40);

struct MaskCase {
  std::string uri;
  std::string masked;
};

TEST(ConnectionStringTest, MasksThePasswordAndNothingElse) {
  const MaskCase cases[] = {
      {"", ""},
      {"mongodb://localhost:27017", "mongodb://localhost:27017"},
      {"mongodb://alice@h1,h2/TALVO", "mongodb://alice@h1,h2/TALVO"},
      {"mongodb://alice:s3cret@h1:27017,h2:27018/TALVO?authMechanism=PLAIN&authSource=%24external",
       "mongodb://alice:****@h1:27017,h2:27018/TALVO?authMechanism=PLAIN&authSource=%24external"},
      {"mongodb+srv://alice:s3cret@cluster.example.net/TALVO",
       "mongodb+srv://alice:****@cluster.example.net/TALVO"},
      {"mongodb://alice:p%40ss%3Aw%2Fd@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://:s3cret@h", "mongodb://:****@h"},
      {"mongodb://alice:@h", "mongodb://alice:@h"},
      {"mongodb://使用者:密碼中文@主機/TALVO", "mongodb://使用者:****@主機/TALVO"},
      // Valid as written, so read as written: '@' in an option, '?' in the
      // password, IPv6 literals and ports stay as they are.
      {"mongodb://u:pw@h/?appName=me@there", "mongodb://u:****@h/?appName=me@there"},
      {"mongodb://u:pw@h/?appName=me@there&tlsCAFile=/ca.pem",
       "mongodb://u:****@h/?appName=me@there&tlsCAFile=/ca.pem"},
      {"mongodb://alice:pa?ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://h1:27017,[::1]:27018/TALVO", "mongodb://h1:27017,[::1]:27018/TALVO"},
      {"mongodb://alice@h:27017/TALVO", "mongodb://alice@h:27017/TALVO"},
      // Unescaped '@', ':', '/' or '\' in the password: the whole of it.
      {"mongodb://alice:p@ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa:ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa/ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa\\@ss@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://alice:pa@ss:/x@/TALVO", "mongodb://alice:****@/TALVO"},
      {"mongodb://u:a@h/?x=Xq7@h2/TALVO", "mongodb://u:****@h2/TALVO"},
      {"mongodb://u:a@h/?Xq7@h2", "mongodb://u:****@h2"},
      {"mongodb://u:a@h/?x//Xq7:=b@h2", "mongodb://u:****@h2"},
      {"mongodb://u:a@h/?x=Xq7@h2/?appname=a@b", "mongodb://u:****@b"},
      {"mongodb://u:Xq7@h/?x=Zv9\xff@b", "mongodb://u:****@b"},
      {"mongodb://u:Xq7@h/?x=Zv9@b&y=%zz", "mongodb://u:****@b&y=%zz"},
      // Nor a string that the driver refuses: an '@' in an option value may
      // then end the password.
      {"mongodb://u:Xq7@h/?tls=maybe&appname=Zv9@b", "mongodb://u:****@b"},
      {"mongodb://u:Xq7@h/?authSour&ce=Zv9@b", "mongodb://u:****@b"},
      // No '@' after the password: a ':' that starts no port hides the rest.
      {"mongodb://u:PASSWORD", "mongodb://u:****"},
      {"mongodb://u:PASSWORDlocalhost/TALVO?w=1", "mongodb://u:****"},
      {"mongodb://h1:27017,u:PASS/WORD", "mongodb://h1:27017,u:****"},
      {"mongodb://u@h:PASSWORD/TALVO", "mongodb://u@h:****"},
      {"mongodb:///u:PASSWORD/", "mongodb:///u:****"},
      {"mongodb://[u:PASSWORD", "mongodb://[u:****"},
      {"[#:u:PASS]:1", "[#:****"},
      // After an IP address it is a mistyped port.
      {"mongodb://127.0.0.1:notaport/TALVO", "mongodb://127.0.0.1:notaport/TALVO"},
      {"mongodb://[::1]:notaport/TALVO", "mongodb://[::1]:notaport/TALVO"},
      {"mongodb://[::1]:3u:PASSWORD", "mongodb://[::1]:3u:****"},
      // Control bytes or characters beyond ASCII are no typo of a port.
      {"[::1]:\x01Xq7\xf6j\x02", "[::1]:****"},
      {"[::1]:Xq7\xf6j", "[::1]:****"},
      {"mongodb://127.0.0.1:Xq7\tZv9/TALVO", "mongodb://127.0.0.1:****"},
      {"mongodb://127.0.0.1:Zv9,[::1]:pässwort", "mongodb://127.0.0.1:Zv9,[::1]:****"},
      // Not even read by the driver: a number after a name is no surer a port.
      {"u:3/TALVO\xffZvq", "u:****"},
      {"127.0.0.1:27017/TALVO", "127.0.0.1:27017/TALVO"},
      {"mongodb://u:PASS@127.0.0.1:x/?appname=WORD@h", "mongodb://u:****@h"},
      // A "://" further on is no scheme; a mistyped scheme that names MongoDB is.
      {"u:PASSWORD@h/?appname=a://b", "u:****@h/?appname=a://b"},
      {"mongodb:/u:PASSWORD@h/?authSource=a://b", "mongodb:****@h/?authSource=a://b"},
      {"mongo://alice:s3cret@h", "mongo://alice:****@h"},
      {"MongoDB://alice:s3cret@h", "MongoDB://alice:****@h"},
      {"http://alice:s3cret@h", "http:****@h"},
      {"mongodu://alicXq7Zv9W", "mongodu:****"},
      // A scheme not at the start hides no less than one at the start: with
      // an '@' in the user name (LDAP style), the password after its host.
      {"mongodb://alice@corp.example:Secr3t,host2/TALVO", "mongodb://alice@corp.example:****"},
      {" mongodb://alice@corp.example:Secr3t,host2/TALVO", " mongodb:****@corp.example:****"},
      {"mongodb:/alice@corp.example:Secr3t,host2/TALVO", "mongodb:****@corp.example:****"},
      {"\tmongodb://alice:Xq7@corp.example@h:Secr3t/TALVO", "\tmongodb:****@h:****"},
      // Pieces in brackets, which the driver would show as IPv6 literals.
      {"mongodb://u:a@[PIECE],@h/?serverSelectionTryOnce=true",
       "mongodb://u:****@h/?serverSelectionTryOnce=true"},
      {"mongodb://u:a@%5BPIE:CE%5D,@h/", "mongodb://u:****@h/"},
      {"mongodb://u:a@[PIECE/?appname=x@127.0.0.1", "mongodb://u:****@127.0.0.1"},
      // Control characters are masked or kept like any other; escaping them
      // is the log line's work.
      {"mongodb://us\ner:pass\nword@h", "mongodb://us\ner:****@h"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(ConnectionString{c.uri}.masked(), c.masked) << c.uri;
  }
}

TEST(ConnectionStringTest, MasksTheSecretOptionsAndNothingElse) {
  const DriverLog quiet;  // The driver warns of the options it does not know.
  const MaskCase cases[] = {
      {"mongodb://example.com/?tlsCertificateKeyFilePassword=hunter2",
       "mongodb://example.com/?tlsCertificateKeyFilePassword=****"},
      {"mongodb://rs1,rs2,rs3/"
       "?proxyHost=localhost&proxyPort=12345&proxyUsername=asdf&proxyPassword=qwerty",
       "mongodb://rs1,rs2,rs3/"
       "?proxyHost=localhost&proxyPort=12345&proxyUsername=asdf&proxyPassword=****"},
      {"mongodb://user:password@localhost/"
       "?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:token%21%40%23",
       "mongodb://user:****@localhost/"
       "?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:****"},
      // Any name that ends in "password", in any case, percent-encoded or
      // not; each time it is given.
      {"mongodb://h/?sslClientCertificateKeyPassword=Xq7&tls=true&kmsPassword=Zv9",
       "mongodb://h/?sslClientCertificateKeyPassword=****&tls=true&kmsPassword=****"},
      {"mongodb://h/?PROXYpassword=Xq7&proxyPassword=Zv9",
       "mongodb://h/?PROXYpassword=****&proxyPassword=****"},
      {"mongodb://h/?proxy%50assWord=Xq7&w=1", "mongodb://h/?proxy%50assWord=****&w=1"},
      {"mongodb://h/?proxyPassword%3DXq7&w=1", "mongodb://h/?proxyPassword%3D****&w=1"},
      {"mongodb://h/?x%26proxyPassword%3dXq7", "mongodb://h/?x%26proxyPassword%3d****"},
      {"mongodb://h/?passwordless=true&authSource=password&appname=kmsPassword",
       "mongodb://h/?passwordless=true&authSource=password&appname=kmsPassword"},
      // The value runs to the next '&', as the driver reads it; a ';' or a
      // '?' may start an option too.
      {"mongodb://h/?proxyPassword=Xq7;Zv9=Wj?&w=1", "mongodb://h/?proxyPassword=****&w=1"},
      {"mongodb://h/?tls=true;proxyPassword=Xq7&w=1",
       "mongodb://h/?tls=true;proxyPassword=****&w=1"},
      {"mongodb://h/?appname=a?proxyPassword=Xq7", "mongodb://h/?appname=a?proxyPassword=****"},
      {"mongodb://h/?proxyPassword=&w=1", "mongodb://h/?proxyPassword=&w=1"},
      {"mongodb://h/?proxyPassword&w=1", "mongodb://h/?proxyPassword&w=1"},
      // Options with no path before them.
      {"mongodb://h?tlsCertificateKeyFilePassword=Xq7",
       "mongodb://h?tlsCertificateKeyFilePassword=****"},
      {"mongodb://u:pw@h?proxyPassword=Xq7", "mongodb://u:****@h?proxyPassword=****"},
      // Properties are split after decoding, so escaped separators split them.
      {"mongodb://h/?authMechanismProperties=SERVICE_NAME:mongodb,aws_session_token:Xq7,"
       "CANONICALIZE_HOST_NAME:true,MY_SECRET:Zv9,KEY_PASSWORD:a:b,ENVIRONMENT:azure",
       "mongodb://h/?authMechanismProperties=SERVICE_NAME:mongodb,aws_session_token:****,"
       "CANONICALIZE_HOST_NAME:true,MY_SECRET:****,KEY_PASSWORD:****,ENVIRONMENT:azure"},
      {"mongodb://h/?AUTHMECHANISMPROPERTIES=SERVICE_NAME%3Amongodb%2CAWS_SESSION_TOKEN%3AXq7%2C"
       "ENVIRONMENT%3Aazure",
       "mongodb://h/?AUTHMECHANISMPROPERTIES=SERVICE_NAME%3Amongodb%2CAWS_SESSION_TOKEN%3A****%2C"
       "ENVIRONMENT%3Aazure"},
      {"mongodb://h/?authMechanismProperties=AWS_SESSION_TOKEN,TOKEN_RESOURCE:",
       "mongodb://h/?authMechanismProperties=AWS_SESSION_TOKEN,TOKEN_RESOURCE:"},
      // Next to the password, in the widest reading alike; a '?' in the
      // password of a string read as written starts no option.
      {"mongodb://alice:s3cret@h/?tlsCertificateKeyFilePassword=s3cret",
       "mongodb://alice:****@h/?tlsCertificateKeyFilePassword=****"},
      {"mongodb://alice:pa?proxyPassword=x@h/TALVO", "mongodb://alice:****@h/TALVO"},
      {"mongodb://u:p@ss@h/?proxyPassword=Xq7&w=1", "mongodb://u:****@h/?proxyPassword=****&w=1"},
      {"mongo://h/?proxyPassword=Xq7&w=1", "mongo://h/?proxyPassword=****&w=1"},
      {" mongodb://u@h/?proxyPassword=Xq7&w=1", " mongodb:****@h/?proxyPassword=****&w=1"},
      // Whether the password runs to the last '@' or the option's value
      // holds it, both are hidden.
      {"mongodb://u:a@h/?proxyPassword=Xq7@h2/TALVO", "mongodb://u:****"},
      // With no host the driver refuses the string: the '?' may start options.
      {"mongodb://u?proxyPassword=Zv9:Xq7@//b", "mongodb://u?proxyPassword=****"},
      // Nor does an '@' that the driver decodes into a host name.
      {"mongodb://h?x@%40h&proxyPassword=Xq7", "mongodb://h?x@%40h&proxyPassword=****"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(ConnectionString{c.uri}.masked(), c.masked) << c.uri;
  }
}

struct ScrubCase {
  std::string uri;
  std::string message;  // As the driver says it.
  std::string scrubbed;
};

TEST(ConnectionStringTest, ScrubsEveryTraceOfThePasswordFromMessages) {
  const ScrubCase cases[] = {
      {"mongodb://u:pa:ss@h", "Password \"pa:ss\" must not have unescaped chars.",
       "Password \"****\" must not have unescaped chars."},
      {"mongodb://u:密碼:Xq7@h", "Password \"密碼:Xq7\" must not have unescaped chars.",
       "Password \"****\" must not have unescaped chars."},
      // An unescaped '@' turns the password's tail into a host name, which
      // errors quote lower-cased.
      {"mongodb://u:sec@RET99@h/TALVO", "Failed to resolve 'ret99@h'",
       "Failed to resolve '****@h'"},
      {"mongodb://u:pass/word@h/TALVO", "Could not parse address u:pass: Port could not be parsed",
       "Could not parse address u:****: Port could not be parsed"},
      {"mongodb://u:caf%C3%A9-x@h", "bad credential café-x here", "bad credential **** here"},
      {" mongodb://alice@corp.example:Secr3t/TALVO",
       "Invalid host specifier \"corp.example:Secr3t\": Invalid port string 'Secr3t'",
       "Invalid host specifier \"corp.example:****\": Invalid port string '****'"},
      // A piece in brackets comes back without them, lower-cased.
      {"mongodb://u:a@[PIECE],@h/?serverSelectionTryOnce=true",
       "No suitable servers found (`serverSelectionTryOnce` set): [Failed to resolve 'piece'] "
       "[Failed to resolve '@h']",
       "No suitable servers found (`serverSelectionTryOnce` set): [Failed to resolve '****'] "
       "[Failed to resolve '@h']"},
      {"mongodb://u:a@%5BPIECE%5D,@h/", "[Failed to resolve 'piece']",
       "[Failed to resolve '****']"},
      {"mongodb://u:a@[PIE:CE]:1,@h/", "[Failed to resolve 'pie:ce']",
       "[Failed to resolve '****']"},
      // Cut short by the driver: an error holds 503 characters, an SRV
      // service name 255.
      {"mongodb://u:" + kLong + ":x@h", "Password \"" + kLong.substr(0, 493),
       "Password \"" + std::string{kPasswordMask}},
      {"mongodb+srv://u:p@ab.cd." + kLong + "@h.example.com/",
       "Failed to look up SRV record \"_mongodb._tcp.ab.cd." + kLong.substr(0, 249) +
           "\": A nonrecoverable name server error occurred.",
       "Failed to look up SRV record \"_mongodb._tcp.****\": A nonrecoverable name server error "
       "occurred."},
      // What the masked string shows anyway stays readable.
      {"mongodb://u:Xq7%40Zv9Wj@[Zv9Wj]/", "[Failed to resolve 'zv9wj']",
       "[Failed to resolve 'zv9wj']"},
      // Option secrets, as the driver quotes them: decoded, names lower-cased.
      {"mongodb://h/?tls=true;proxyPassword=Xq7Zv9",
       "Unsupported value for \"tls\": \"true;proxyPassword=Xq7Zv9\"",
       "Unsupported value for \"tls\": \"true;proxyPassword=****\""},
      {"mongodb://u:Wj5Kp@h/"
       "?sslClientCertificateKeyPassword=Xq7Zv9&tlsCertificateKeyFilePassword=Qz8%2CJw",
       "Deprecated option 'sslclientcertificatekeypassword=Xq7Zv9' conflicts with canonical name "
       "'tlscertificatekeyfilepassword=Qz8,Jw'",
       "Deprecated option 'sslclientcertificatekeypassword=****' conflicts with canonical name "
       "'tlscertificatekeyfilepassword=****'"},
      {"mongodb://h?proxyPassword%3DXq7Zv9&w=1",
       "URI option \"proxyPassword%3DXq7Zv9\" contains no \"=\" sign",
       "URI option \"proxyPassword%3D****\" contains no \"=\" sign"},
      {"mongodb://h/?proxyPassword=Xq7%zzZv9",
       "Value for URI option \"proxyPassword\" contains is invalid: At offset 3: Invalid "
       "%-sequence \"%zz\"",
       "Value for URI option \"proxyPassword\" contains is invalid: At offset 3: Invalid "
       "%-sequence \"****\""},
      {"mongodb://h/?authMechanismProperties=AWS_SESSION_TOKEN:tok%21Xq7Zv",
       "session token tok!Xq7Zv expired", "session token **** expired"},
      {"mongodb://alice:localhost9@localhost:1/",
       "[connection refused calling hello on 'localhost:1']",
       "[connection refused calling hello on 'localhost:1']"},
      // A run of three cut out of a longer word is not a trace; one of four
      // is, wherever it stands ("cret" of "s3cret", "server" of "servers").
      {"mongodb://u:ss@h", "No suitable servers found: class", "No suitable servers found: class"},
      {"mongodb://u:s3cret@h", "nothing secret here", "nothing se**** here"},
      {"mongodb://u:s3cret@h", "the s3c of it, xs3cy", "the **** of it, xs3cy"},
      {"mongodb://u:server@h", "No suitable servers found", "No suitable ****s found"},
      {"mongodb://u@h", "user u at h", "user u at h"},
  };
  for (const ScrubCase& c : cases) {
    EXPECT_EQ(ConnectionString{c.uri}.scrub(c.message), c.scrubbed) << c.uri;
  }
}

}  // namespace
