#include <gtest/gtest.h>

#include <string>

#include "core/cause.h"
#include "driver/uri_text.h"

namespace {

constexpr std::string_view kSent = " Nothing was sent to any server.";
const std::string kSrvHostsWords =
    "a mongodb+srv:// string names one host name and no port: the servers and their ports come "
    "from "
    "that name's DNS records. Write mongodb+srv://name/TALVO, or mongodb:// with the hosts and "
    "their "
    "ports.";
const std::string kRest = "@db1:27017,db2/TALVO?authMechanism=PLAIN&authSource=%24external";

struct Case {
  std::string text;
  std::string says;  // Without kSent; "" when the string passes.
};

TEST(UriTextTest, TheSlipsOfSettingTheStringAreNamedWithoutQuotingIt) {
  const std::string copied = ", copied along with the string: set it again without it.";
  const std::string wrapped =
      ", as a string wrapped or copied from a mail or a page may: set it again without it.";
  const Case cases[] = {
      // What the driver reads as it is meant.
      {"mongodb://svc:Qz7x" + kRest, ""},
      {"mongodb://svc:Qz%40Jx%3A%2F" + kRest, ""},
      {"mongodb+srv://svc:Qz7x@cluster.example.net/TALVO", ""},
      {"mongodb://[::1]:27017,[::2]:27018/TALVO", ""},
      {"mongodb://svc:Qz7x@db1/TALVO?appName=me@there&tls=true", ""},
      // A password may hold any character but a control one.
      {"mongodb://svc:Qz\xC2\xA0it\xE2\x80\x99s^&x y" + kRest, ""},
      // No user information: the driver says what it makes of the '@'.
      {"mongodb://db1/TALVO?appName=a@b@c", ""},
      {"", ""},
      // At the ends.
      {" mongodb://svc:Qz7x" + kRest,
       cause::named(cause::kCopiedAlong, "DB_URI begins with a space" + copied)},
      {"mongodb://svc:Qz7x" + kRest + " ",
       cause::named(cause::kCopiedAlong, "DB_URI ends with a space" + copied)},
      {"mongodb://svc:Qz7x" + kRest + "\r\n",
       cause::named(cause::kCopiedAlong, "DB_URI ends with a line end" + copied)},
      {"\xEF\xBB\xBFmongodb://svc:Qz7x" + kRest,
       cause::named(cause::kCopiedAlong, "DB_URI begins with a byte order mark (U+FEFF)" + copied)},
      {"mongodb://svc:Qz7x" + kRest + "\xC2\xA0",
       cause::named(cause::kCopiedAlong, "DB_URI ends with a no-break space (U+00A0)" + copied)},
      {"\xE2\x80\x9Cmongodb://svc:Qz7x" + kRest + "\xE2\x80\x9D",
       cause::named(cause::kCopiedAlong,
                    "DB_URI begins with a typographic quote (U+201C)" + copied)},
      {"\"mongodb://svc:Qz7x" + kRest + "\"",
       cause::named(cause::kCopiedAlong,
                    "DB_URI begins with a quote (\"), which became part of its value: in Command "
                    "Prompt put the "
                    "quote before the name (set \"DB_URI=mongodb://...\"), and in PowerShell enter "
                    "the string at "
                    "the prompt without quotes.")},
      // Inside, with where.
      {"mongodb://svc:Qz\n7x" + kRest,
       cause::named(cause::kStrayCharacter,
                    "DB_URI holds a line end in the user name or password" + wrapped)},
      {"mongodb://svc:Qz7x@db1,\tdb2/TALVO",
       cause::named(cause::kStrayCharacter, "DB_URI holds a tab among the hosts" + wrapped)},
      {"mongodb://svc:Qz7x@db1/TA\x01LVO",
       cause::named(cause::kStrayCharacter,
                    "DB_URI holds a control character in the database name" + wrapped)},
      {"mongodb://svc:Qz7x@db1/TALVO?appName=\xE2\x80\x8Bme",
       cause::named(cause::kStrayCharacter,
                    "DB_URI holds a zero-width space (U+200B) among the options" + wrapped)},
      {"mongodb://svc:Qz7x@db1/TALVO?authSource=%%24external",
       cause::named(cause::kBatchPercent,
                    "DB_URI holds %% among the options, as a .bat file writes a %: typed at a "
                    "prompt, write it "
                    "once (%24external).")},
      {"mongodb://svc:Qz7x@db1/TALVO?authMechanism=PLAIN^&authSource=%24external",
       cause::named(cause::kCaretAmpersand,
                    "DB_URI holds ^& among the options: inside the quotes of set \"DB_URI=...\" "
                    "Command Prompt "
                    "keeps the ^, so write & alone there.")},
      // What a mongodb+srv:// string cannot hold.
      {"mongodb+srv://svc:Qz7x@db1,db2/TALVO", cause::named(cause::kSrvHosts, kSrvHostsWords)},
      {"mongodb+srv://cluster.example.net:27017/TALVO",
       cause::named(cause::kSrvHosts, kSrvHostsWords)},
      // What the user information must encode.
      {"mongodb://svc:Qz@Jx" + kRest,
       cause::named(cause::kUnencoded,
                    "the user name or the password in DB_URI holds an '@' that is not "
                    "percent-encoded: write it "
                    "as %40 (the guide lists the characters to encode).")},
      {"mongodb://svc@corp.example:Qz7x" + kRest,
       cause::named(cause::kUnencoded,
                    "the user name or the password in DB_URI holds an '@' that is not "
                    "percent-encoded: write it "
                    "as %40 (the guide lists the characters to encode).")},
      {"mongodb://svc:Qz:Jx" + kRest,
       cause::named(
           cause::kUnencoded,
           "the user name or the password in DB_URI holds a ':' that is not percent-encoded: only "
           "the "
           "':' between them stands as it is, so write any other as %3A (the guide lists the "
           "characters to encode).")},
  };
  for (const Case& c : cases) {
    const MaybeError refused = uri_text::check(c.text);
    const std::string expected = c.says.empty() ? "" : c.says + std::string{kSent};
    EXPECT_EQ(refused ? refused->message() : std::string{}, expected) << c.text;
    // Whatever it says, it quotes no piece of the password.
    if (refused) {
      EXPECT_EQ(refused->message().find("Qz"), std::string::npos) << c.text;
    }
  }
}

}  // namespace
