/*
 * Tests the JSON form of a configuration against fixed documents. Write cases compare exact bytes,
 * read cases compare the four text members and check that no file is bound, and failure cases
 * expect Platform::JsonError. Further tests check error messages, a round trip of texts the writer
 * must escape, and a sweep of public conformance cases placed where the reader skips them.
 * Members, Make and Of carry the four members between configurations and comparable values.
 */
#include "config/configuration_json_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/error.h"
#include "support/json_conformance.h"

namespace Quellmark::Client::Config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Text = std::optional<std::string>;

// The four text members in declaration order; the defaulted equality compares them together, and
// PrintTo shows each one quoted, or as none, in failure messages.
struct Members {
  Text session, access, auth, app;

  friend bool operator==(const Members&, const Members&) = default;
  friend void PrintTo(const Members& m, std::ostream* os) {
    auto show = [os](const Text& t) { *os << (t ? "\"" + *t + "\"" : std::string("none")) << " "; };
    show(m.session), show(m.access), show(m.auth), show(m.app);
  }
};

Configuration Make(const Members& m) {
  Configuration c;
  c.SessionToken = m.session;
  c.AccessToken = m.access;
  c.AuthServerOverride = m.auth;
  c.AppServerOverride = m.app;
  return c;
}

Members Of(const Configuration& c) {
  return {c.SessionToken, c.AccessToken, c.AuthServerOverride, c.AppServerOverride};
}

const ConfigurationJsonContext& Context() { return ConfigurationJsonContext::Default(); }

// Has the shape the token reader accepts, as the "IsLoggedIn":true expected after writing it
// shows.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln";

struct WriteCase {
  const char* name;
  Members members;
  std::string document;

  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigurationWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Compares whole strings, so key order, spacing and the choice of escapes all count.
TEST_P(ConfigurationWriteTest, WritesTheExactBytes) {
  EXPECT_EQ(Context().Write(Make(GetParam().members)), GetParam().document);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigurationWriteTest,
    ::testing::Values(
        WriteCase{"LoggedOut", {}, R"({"sToken":null,"aToken":null,"IsLoggedIn":false})"},
        WriteCase{"LoggedOutWithOverrides",
                  {{}, {}, "https://auth.example/", "https://auth.example/quellmark/"},
                  R"({"sToken":null,"aToken":null,"authServer":"https://auth.example/",)"
                  R"("appServer":"https://auth.example/quellmark/","IsLoggedIn":false})"},
        WriteCase{"AfterFirstLogin",
                  {kToken, {}, {}, {}},
                  std::string(R"({"sToken":")") + kToken + R"(","aToken":null,"IsLoggedIn":true})"},
        WriteCase{
            "BothTokens",
            {kToken, "a.b.c", {}, {}},
            std::string(R"({"sToken":")") + kToken + R"(","aToken":"a.b.c","IsLoggedIn":true})"},
        WriteCase{"SessionTokenOfTheWrongShape",
                  {"not a token", {}, {}, {}},
                  R"({"sToken":"not a token","aToken":null,"IsLoggedIn":false})"},
        WriteCase{
            "AccessTokenAloneIsNotLoggedIn",
            {{}, kToken, {}, {}},
            std::string(R"({"sToken":null,"aToken":")") + kToken + R"(","IsLoggedIn":false})"},
        WriteCase{"ChannelOverrideAlone",
                  {{}, {}, {}, "http://127.0.0.1:8080/"},
                  R"({"sToken":null,"aToken":null,"appServer":"http://127.0.0.1:8080/",)"
                  R"("IsLoggedIn":false})"},
        WriteCase{"EmptyOverrideIsWritten",
                  {{}, {}, "", {}},
                  R"({"sToken":null,"aToken":null,"authServer":"","IsLoggedIn":false})"},
        WriteCase{"Escaping",
                  {"q\"\\\n", {}, "https://a.example/?x=1&y=\xC3\xA9", {}},
                  R"({"sToken":"q\u0022\\\n","aToken":null,)"
                  R"("authServer":"https://a.example/?x=1\u0026y=\u00E9","IsLoggedIn":false})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Counted: {"sToken":null,"aToken":null,"IsLoggedIn":false} is 1+8+1+4+1+8+1+4+1+12+1+5+1 = 48
// characters.
TEST(ConfigurationWriteTest, LoggedOutDocumentIsFortyEightCharacters) {
  EXPECT_EQ(Context().Write(Configuration()).size(), 48u);
}

// A four-byte UTF-8 character, characters the writer escapes, a tab, a control byte and DEL must
// all survive Write then Read unchanged.
TEST(ConfigurationWriteTest, EscapedTextsReadBack) {
  Members members{"s\xF0\x9F\x98\x80", "<'+`>", "a&b", "\xC3\xA9\t\x01\x7F"};
  std::optional<Configuration> read = Context().Read(Context().Write(Make(members)));
  ASSERT_TRUE(read);
  EXPECT_EQ(Of(*read), members);
}

struct ReadCase {
  const char* name;
  std::string document;
  Members expected;

  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigurationReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigurationReadTest, Loads) {
  std::optional<Configuration> read = Context().Read(GetParam().document);
  ASSERT_TRUE(read);
  EXPECT_EQ(Of(*read), GetParam().expected);
  // Read alone binds no file; only ReadFrom and the writes set LastFile.
  EXPECT_FALSE(read->LastFile());
}

// Nested(2) is "[[]]". Inside {"x":...} the root object adds one level, so Nested(63) reaches the
// 64 levels allowed and Nested(64) the 65 that fail.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Keys differing in case are skipped even when their values are of a wrong kind, and escaped keys
// are decoded before matching. Values no reader could represent, such as 1e400 or an unpaired
// surrogate, pass when skipped. An unpaired surrogate inside a kept text is replaced rather than
// refused.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigurationReadTest,
    ::testing::Values(
        ReadCase{"LoggedOut", R"({"sToken":null,"aToken":null,"IsLoggedIn":false})", {}},
        ReadCase{"EmptyObject", "{}", {}},
        ReadCase{"AllMembers",
                 R"({"sToken":"s","aToken":"a","authServer":"u","appServer":"p"})",
                 {"s", "a", "u", "p"}},
        ReadCase{"ByHandIndentedReorderedWithExtras",
                 "{\r\n\t\"appServer\" : \"p\",\n  \"extra\": {\"deep\": [1, {\"sToken\": 5}]},\n"
                 "  \"LastFile\": \"/x\",\n  \"sToken\": \"s\"\n}\n",
                 {"s", {}, {}, "p"}},
        ReadCase{"IsLoggedInIsIgnored", R"({"IsLoggedIn":true})", {}},
        ReadCase{"KeysDifferingInCaseAreSkipped",
                 R"({"SToken":5,"stoken":"x","AToken":[1],"AuthServer":{},"APPSERVER":true})",
                 {}},
        ReadCase{"EscapedKeyIsDecoded", R"({"s\u0054oken":"t"})", {"t", {}, {}, {}}},
        ReadCase{"NullOverrideIsAbsent", R"({"authServer":null})", {}},
        ReadCase{"EmptyOverrideIsEmptyText", R"({"authServer":""})", {{}, {}, "", {}}},
        ReadCase{
            "LastDuplicateWins", R"({"aToken":"first","aToken":"second"})", {{}, "second", {}, {}}},
        ReadCase{"LastDuplicateNullWins", R"({"aToken":"first","aToken":null})", {}},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"sToken\":\"s\"}", {"s", {}, {}, {}}},
        ReadCase{"WhiteSpaceAround", " \t\r\n{}\n ", {}},
        ReadCase{"EscapesInValues",
                 R"({"authServer":"a\u0026b\u00e9\ud83d\ude00\n\/"})",
                 {{}, {}, "a&b\xC3\xA9\xF0\x9F\x98\x80\n/", {}}},
        ReadCase{"RawUtf8", "{\"appServer\":\"\xC3\xA9\"}", {{}, {}, {}, "\xC3\xA9"}},
        ReadCase{"SixtyFourLevels", R"({"x":)" + Nested(63) + "}", {}},
        // Well-formed JSON, whatever a reader makes of it, is skipped whole beside the session.
        ReadCase{"NumberBeyondADoubleBesideASession",
                 R"({"note":1e400,"sToken":"s","n":[-1e400,123456789012345678901234567890]})",
                 {"s", {}, {}, {}}},
        ReadCase{"UnpairedSurrogatesBesideASession",
                 R"({"note":"\ud83d","sToken":"s","\udc00":{"x":"\ud800\u0041"}})",
                 {"s", {}, {}, {}}},
        ReadCase{"UnpairedSurrogateInAReadText",
                 R"({"appServer":"a\udc00"})",
                 {{}, {}, {}, "a\xEF\xBF\xBD"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Null, also after a byte-order mark and among blanks, reads as no configuration rather than as an
// error.
TEST(ConfigurationReadTest, NullYieldsNone) {
  EXPECT_FALSE(Context().Read("null"));
  EXPECT_FALSE(Context().Read("\xEF\xBB\xBF null\n"));
}

struct FailCase {
  const char* name;
  std::string document;

  friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigurationReadFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(ConfigurationReadFailureTest, Fails) {
  EXPECT_THROW(Context().Read(GetParam().document), Platform::JsonError);
}

// The explicit lengths keep the NUL bytes, where a constructor from a plain string would stop:
// "{}\0" is 3 bytes, and the NulThenText document is 14 + 1 + 1 = 16. Comments, trailing commas,
// raw control characters and bad UTF-8 are refused inside skipped values too.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigurationReadFailureTest,
    ::testing::Values(
        FailCase{"Empty", ""}, FailCase{"WhiteSpaceAlone", " \n\t"},
        FailCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF"},
        FailCase{"TwoByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF{}"}, FailCase{"Array", "[]"},
        FailCase{"String", R"("text")"}, FailCase{"Number", "1"}, FailCase{"True", "true"},
        FailCase{"SessionTokenNumber", R"({"sToken":5})"},
        FailCase{"SessionTokenTrue", R"({"sToken":true})"},
        FailCase{"AccessTokenObject", R"({"aToken":{}})"},
        FailCase{"AuthServerArray", R"({"authServer":["u"]})"},
        FailCase{"AppServerFalse", R"({"appServer":false})"},
        FailCase{"WrongKindAfterGoodMember", R"({"sToken":"s","aToken":1.5})"},
        FailCase{"LineComment", "{\"sToken\":null // c\n}"},
        FailCase{"BlockComment", R"(/* c */{})"},
        FailCase{"CommentInSkippedValue", R"({"x":[1/* c */]})"},
        FailCase{"TrailingCommaInObject", R"({"sToken":null,})"},
        FailCase{"TrailingCommaInSkippedArray", R"({"x":[1,]})"},
        FailCase{"SixtyFiveLevels", R"({"x":)" + Nested(64) + "}"},
        FailCase{"ControlCharacterInSkippedString", "{\"x\":\"a\tb\"}"},
        FailCase{"InvalidEscape", R"({"authServer":"\q"})"},
        FailCase{"InvalidEscapeInSkippedKey", R"({"\x":1})"},
        FailCase{"IllFormedUtf8InReadString", "{\"sToken\":\"\xC3\x28\"}"},
        FailCase{"IllFormedUtf8InSkippedValue", "{\"x\":\"\xFF\"}"}, FailCase{"TwoValues", "{}{}"},
        FailCase{"TextAfter", "{} x"}, FailCase{"NullNull", "null null"},
        FailCase{"NulAfter", std::string("{}\0", 3)},
        FailCase{"NulThenText", std::string("{\"sToken\":\"a\"}\0{", 16)},
        FailCase{"SingleQuotes", R"({'sToken':'a'})"}, FailCase{"UnquotedKey", R"({sToken:"a"})"},
        FailCase{"Unclosed", R"({"sToken":"a")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigurationReadFailureTest, MessageNeverQuotesTheFile) {
  try {
    // An unterminated string whose content must not appear in the message; the message gives a
    // position instead, with the single line counted as 0.
    Context().Read(R"({"sToken":"secret-session)");
    FAIL() << "read";
  } catch (const Platform::JsonError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("secret")));
    EXPECT_THAT(e.what(), HasSubstr("LineNumber: 0"));
  }
}

TEST(ConfigurationReadFailureTest, MessageNamesTheMember) {
  try {
    // The message locates the failure by a JSON path from the root, such as "$.sToken" for that
    // member of the root object.
    Context().Read(R"({"sToken":5})");
    FAIL() << "read";
  } catch (const Platform::JsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr("$.sToken"));
  }
}

// Every JSON reader of the system agrees with the public conformance cases wherever the value
// stands; here as the value of a key that the reader skips.
TEST(ConfigurationConformanceTest, SkippedValues) {
  // Each case is a name, whether strict JSON accepts the text, and the text itself; with no cases
  // the test is skipped rather than passed.
  auto cases = Testing::JsonConformanceCases();
  if (cases.empty()) GTEST_SKIP() << "no conformance cases";
  int checked = 0;
  for (const auto& [name, accept, text] : cases) {
    // As the value of the unknown key "x", the text sits at depth 1, so only the base parser
    // judges it; an accepted text must still yield a configuration.
    std::string document = R"({"x":)" + text + "}";
    ++checked;
    if (accept) {
      std::optional<Configuration> read;
      EXPECT_NO_THROW(read = Context().Read(document)) << name;
      EXPECT_TRUE(read) << name;
    } else {
      EXPECT_THROW(Context().Read(document), Platform::JsonError) << name;
    }
  }
  // Guards against a case list that loaded only in part.
  EXPECT_GT(checked, 250);
}

}  // namespace
}  // namespace Quellmark::Client::Config
