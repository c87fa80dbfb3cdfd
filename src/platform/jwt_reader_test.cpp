/*
 * Tests JwtReader end to end: the shape check of CanReadToken, the decoding of header and payload
 * into JsonValue objects, the claims list, the conversion of time claims, the rewriting of "iss",
 * "jti" and "sub" as texts, and the messages of TokenError. Most tokens are assembled by Token
 * from plain JSON texts, base64url-encoded, with a fixed third part, because the reader never
 * checks a signature. Each test builds its own JwtReader, so no state is shared between tests.
 */
#include "platform/jwt_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/error.h"
#include "support/base64url.h"
#include "support/json_conformance.h"

namespace Quellmark::Platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// RFC 7519, section 3.1: header {"typ":"JWT",CRLF "alg":"HS256"}, payload
// {"iss":"joe",CRLF "exp":1300819380,CRLF "http://example.com/is_root":true}.
constexpr std::string_view kRfcToken =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
    "."
    "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

using Testing::Base64Url;

// Both parts of the header are well formed, so a test that passes only a payload fails only on the
// payload.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// Joins the encoded header and payload with a third part that is base64url text. This makes a
// three-part token that passes CanReadToken whatever JSON the first two parts hold.
std::string Token(std::string_view payload, std::string_view header = kHeader) {
  return Base64Url(header) + "." + Base64Url(payload) + ".c2ln";
}

// The expected DateTime ticks for a count of seconds since 1970, matching how FromUnixSeconds is
// checked in JwtTimeTest.
std::int64_t UnixTicks(std::int64_t seconds) {
  return DateTime::kUnixEpochTicks + seconds * DateTime::kTicksPerSecond;
}

struct ShapeCase {
  const char* name;
  std::optional<std::string> text;
  bool readable;

  // Prints the name only, so that a failure names the case instead of dumping texts that can run
  // to 256 000 characters.
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class JwtShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(JwtShapeTest, CanReadToken) {
  EXPECT_EQ(JwtReader().CanReadToken(GetParam().text), GetParam().readable);
}

// Pads "a.b." with 'c' up to the given length, giving a three-part token with a one-character
// header and payload. OfLength(10) is "a.b.cccccc". The length must be at least 4.
std::string OfLength(std::size_t length) {
  std::string text = "a.b.";
  text.append(length - text.size(), 'c');
  return text;
}

// The maximum length is checked before the final line feed is removed, so that feed counts toward
// the limit. A five-part token may have an empty second part only. '=' padding and the characters
// '+' and '/' fall outside the base64url set.
INSTANTIATE_TEST_SUITE_P(
    Texts, JwtShapeTest,
    ::testing::Values(
        ShapeCase{"Rfc7519Example", std::string(kRfcToken), true},
        ShapeCase{"TrailingLineFeed", std::string(kRfcToken) + "\n", true},
        ShapeCase{"TwoTrailingLineFeeds", std::string(kRfcToken) + "\n\n", false},
        ShapeCase{"LeadingLineFeed", "\n" + std::string(kRfcToken), false},
        ShapeCase{"TrailingCarriageReturnLineFeed", std::string(kRfcToken) + "\r\n", false},
        ShapeCase{"EmptySignature", "a.b.", true},
        ShapeCase{"EmptySignatureAndLineFeed", "a.b.\n", true},
        ShapeCase{"EmptyHeader", ".b.c", false}, ShapeCase{"EmptyPayload", "a..c", false},
        ShapeCase{"TwoParts", "a.b", false}, ShapeCase{"FourParts", "a.b.c.d", false},
        ShapeCase{"FiveParts", "a.b.c.d.e", true}, ShapeCase{"FivePartsEmptyKey", "a..c.d.e", true},
        ShapeCase{"FivePartsEmptyHeader", ".b.c.d.e", false},
        ShapeCase{"FivePartsEmptyIv", "a.b..d.e", false},
        ShapeCase{"FivePartsEmptyTag", "a.b.c.d.", false},
        ShapeCase{"SixParts", "a.b.c.d.e.f", false}, ShapeCase{"Padding", "YQ==.Yg.c", false},
        ShapeCase{"BlankInside", "a.b c.d", false}, ShapeCase{"LeadingBlank", " a.b.c", false},
        ShapeCase{"TrailingBlank", "a.b.c ", false},
        ShapeCase{"StandardBase64Characters", "a+b.c/d.e", false},
        ShapeCase{"NonAscii", "a.\xC3\xA9.c", false}, ShapeCase{"Absent", std::nullopt, false},
        ShapeCase{"Empty", "", false}, ShapeCase{"LineFeedAlone", "\n", false},
        ShapeCase{"Blanks", "   ", false}, ShapeCase{"Dots", "..", false},
        ShapeCase{"AtMaximumLength", OfLength(256'000), true},
        ShapeCase{"OverMaximumLength", OfLength(256'001), false},
        ShapeCase{"LineFeedCountsTowardsLength", OfLength(256'000) + "\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader made with a limit of 10 accepts exactly 10 characters and rejects 11. The default
// reader keeps 256 000.
TEST(JwtReaderTest, MaximumLengthIsASetting) {
  JwtReader reader(10);
  EXPECT_EQ(reader.MaximumTokenSize(), 10u);
  EXPECT_TRUE(reader.CanReadToken(OfLength(10)));
  EXPECT_FALSE(reader.CanReadToken(OfLength(11)));
  EXPECT_EQ(JwtReader().MaximumTokenSize(), 256'000u);
}

// The header keeps its member order, and the CRLF whitespace of the example is gone from the
// compact text. The payload has only "exp", so IssuedAt and ValidFrom stay at tick 0.
TEST(JwtReaderTest, DecodesTheRfc7519Example) {
  DecodedToken token = JwtReader().ReadToken(kRfcToken);

  EXPECT_EQ(token.Header().CompactText(), R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(token.Payload().CompactText(),
            R"({"iss":"joe","exp":1300819380,"http://example.com/is_root":true})");
  EXPECT_THAT(token.Claims(), ElementsAre(Claim{"iss", "joe"}, Claim{"exp", "1300819380"},
                                          Claim{"http://example.com/is_root", "true"}));
  EXPECT_EQ(token.ValidTo().Ticks(), UnixTicks(1300819380));
  EXPECT_EQ(token.ValidTo().Kind(), DateTimeKind::Utc);
  EXPECT_EQ(token.IssuedAt().Ticks(), 0);
  EXPECT_EQ(token.IssuedAt().Kind(), DateTimeKind::Utc);
  EXPECT_EQ(token.ValidFrom().Ticks(), 0);
}

// The line feed is dropped before the last part is split off, so the third part stays within the
// base64url set.
TEST(JwtReaderTest, TrailingLineFeedIsNotPartOfTheToken) {
  DecodedToken token = JwtReader().ReadToken(Token(R"({"a":1})") + "\n");
  EXPECT_THAT(token.Claims(), ElementsAre(Claim{"a", "1"}));
}

TEST(JwtReaderTest, ClaimsGiveTheTextFormOfEveryValue) {
  DecodedToken token = JwtReader().ReadToken(
      Token(R"({"s":"x y","n":null,"i":-5,"u":18446744073709551615,"f":1.5,"b":false,)"
            R"("roles":["r",2,null,true,{"k":"v&"},[1]],"none":[],)"
            R"("o":{"z":[1,"\u00e9"],"q":null},"s":"last"})"));

  EXPECT_THAT(
      token.Claims(),
      ElementsAre(Claim{"s", "last"}, Claim{"n", ""}, Claim{"i", "-5"},
                  Claim{"u", "18446744073709551615"}, Claim{"f", "1.5"}, Claim{"b", "false"},
                  Claim{"roles", "r"}, Claim{"roles", "2"}, Claim{"roles", ""},
                  Claim{"roles", "true"}, Claim{"roles", R"({"k":"v\u0026"})"},
                  Claim{"roles", "[1]"}, Claim{"o", R"({"z":[1,"\u00E9"],"q":null})"}));
}

// Integers beyond 64 bits, -0 and 1e400 all keep their text, in the payload and in the claims
// alike.
TEST(JwtReaderTest, IntegersKeepEveryDigit) {
  DecodedToken token = JwtReader().ReadToken(
      Token(R"({"a":123456789012345678901234567890,"d":-9223372036854775809,"l":[-0,1e400]})"));
  EXPECT_EQ(token.Payload().CompactText(),
            R"({"a":123456789012345678901234567890,"d":-9223372036854775809,"l":[-0,1e400]})");
  EXPECT_THAT(token.Claims(), ElementsAre(Claim{"a", "123456789012345678901234567890"},
                                          Claim{"d", "-9223372036854775809"}, Claim{"l", "-0"},
                                          Claim{"l", "1e400"}));
}

// Both parts open with the three-byte mark; DecodeJsonPart removes it before parsing.
TEST(JwtReaderTest, APartThatOpensWithAByteOrderMarkIsReadPastIt) {
  DecodedToken token =
      JwtReader().ReadToken(Token("\xEF\xBB\xBF{\"a\":1}", "\xEF\xBB\xBF{\"alg\":\"none\"}"));
  EXPECT_EQ(token.Header().CompactText(), R"({"alg":"none"})");
  EXPECT_THAT(token.Claims(), ElementsAre(Claim{"a", "1"}));
}

// The payload and the header each keep the token's member order rather than any sorted order.
TEST(JwtReaderTest, PayloadKeepsTheTokensMemberOrder) {
  DecodedToken token =
      JwtReader().ReadToken(Token(R"({"z":1,"a":{"y":2,"b":3}})", R"({"typ":"x","alg":"none"})"));
  EXPECT_EQ(token.Payload().CompactText(), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(token.Header().CompactText(), R"({"typ":"x","alg":"none"})");
}

struct TimeCase {
  const char* name;
  const char* value;
  std::int64_t ticks;

  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class JwtTimeTest : public ::testing::TestWithParam<TimeCase> {};

// The same value goes into "iat", "nbf" and "exp", so one case checks all three conversions.
TEST_P(JwtTimeTest, SecondsSince1970) {
  const TimeCase& c = GetParam();
  std::string payload =
      std::string(R"({"iat":)") + c.value + R"(,"nbf":)" + c.value + R"(,"exp":)" + c.value + "}";
  DecodedToken token = JwtReader().ReadToken(Token(payload));
  EXPECT_EQ(token.IssuedAt().Ticks(), c.ticks);
  EXPECT_EQ(token.ValidFrom().Ticks(), c.ticks);
  EXPECT_EQ(token.ValidTo().Ticks(), c.ticks);
  EXPECT_EQ(token.ValidTo().Kind(), DateTimeKind::Utc);
}

// A fraction truncates toward zero, so -1.5 gives -1 second. 1e-400 reads as 0 seconds, the epoch.
// The expected ticks show that values too far in the past end at 0 and values too far in the
// future end at DateTime::kMaxTicks.
INSTANTIATE_TEST_SUITE_P(
    Values, JwtTimeTest,
    ::testing::Values(TimeCase{"Epoch", "0", DateTime::kUnixEpochTicks},
                      TimeCase{"Integer", "1700000000", UnixTicks(1700000000)},
                      TimeCase{"FractionTruncated", "1700000000.9", UnixTicks(1700000000)},
                      TimeCase{"Exponent", "1.7e9", UnixTicks(1700000000)},
                      TimeCase{"NegativeFractionTowardsZero", "-1.5", UnixTicks(-1)},
                      TimeCase{"BeforeYearOne", "-99999999999", 0},
                      TimeCase{"HugeUnsigned", "18446744073709551615", DateTime::kMaxTicks},
                      TimeCase{"HugeFloat", "1e300", DateTime::kMaxTicks},
                      TimeCase{"BeyondUnsigned64Bit", "123456789012345678901234567890",
                               DateTime::kMaxTicks},
                      TimeCase{"BelowSigned64Bit", "-9223372036854775809", 0},
                      TimeCase{"BeyondADouble", "1e400", DateTime::kMaxTicks},
                      TimeCase{"BelowADouble", "1e-400", DateTime::kUnixEpochTicks},
                      TimeCase{"HugeNegativeFloat", "-1e300", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextMemberCase {
  const char* name;
  const char* payload;
  const char* decoded;  // the payload as the decoded token holds it

  friend void PrintTo(const TextMemberCase& c, std::ostream* os) { *os << c.name; }
};

class JwtTextMemberTest : public ::testing::TestWithParam<TextMemberCase> {};

// The same JSON is used as header and payload, so the check shows that only the payload has its
// members rewritten as texts.
TEST_P(JwtTextMemberTest, PayloadHoldsTheKindOfTheMember) {
  DecodedToken token = JwtReader().ReadToken(Token(GetParam().payload, GetParam().payload));
  EXPECT_EQ(token.Payload().CompactText(), GetParam().decoded);
  // The header keeps what the token holds.
  EXPECT_EQ(token.Header().CompactText(), JsonValue::Parse(GetParam().payload).CompactText());
}

// "iss" and "jti" are texts whatever they hold; "sub" is a text when it holds a string or a
// number, each number in its text form however long; names are compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, JwtTextMemberTest,
    ::testing::Values(
        TextMemberCase{"SubNumber", R"({"sub":42})", R"({"sub":"42"})"},
        TextMemberCase{"SubBeyond64Bits", R"({"sub":123456789012345678901234567890})",
                       R"({"sub":"123456789012345678901234567890"})"},
        TextMemberCase{"SubNegativeFraction", R"({"sub":-1.5})", R"({"sub":"-1.5"})"},
        TextMemberCase{"SubExponent", R"({"sub":1E2})", R"({"sub":"100.0"})"},
        TextMemberCase{"SubString", R"({"sub":"2026-01-02T03:04:05.0000000Z"})",
                       R"({"sub":"2026-01-02T03:04:05.0000000Z"})"},
        TextMemberCase{"SubTrue", R"({"sub":true})", R"({"sub":true})"},
        TextMemberCase{"SubNull", R"({"sub":null})", R"({"sub":null})"},
        TextMemberCase{"SubArray", R"({"sub":[1,"a"]})", R"({"sub":[1,"a"]})"},
        TextMemberCase{"SubObject", R"({"sub":{"a":1}})", R"({"sub":{"a":1}})"},
        TextMemberCase{"IssNumber", R"({"iss":7})", R"({"iss":"7"})"},
        TextMemberCase{"IssBeyond64Bits", R"({"iss":-9223372036854775809})",
                       R"({"iss":"-9223372036854775809"})"},
        TextMemberCase{"IssFalse", R"({"iss":false})", R"({"iss":"false"})"},
        TextMemberCase{"IssNull", R"({"iss":null})", R"({"iss":""})"},
        TextMemberCase{"IssArray", R"({"iss":["a",1]})", R"({"iss":"[\u0022a\u0022,1]"})"},
        TextMemberCase{"IssObject", R"({"iss":{"k":null}})", R"({"iss":"{\u0022k\u0022:null}"})"},
        TextMemberCase{"JtiNumber", R"({"jti":5000000000})", R"({"jti":"5000000000"})"},
        TextMemberCase{"JtiTrue", R"({"jti":true})", R"({"jti":"true"})"},
        TextMemberCase{"JtiString", R"({"jti":"x"})", R"({"jti":"x"})"},
        TextMemberCase{"RepeatedTakesTheLastValue", R"({"sub":"a","x":1,"sub":9})",
                       R"({"sub":"9","x":1})"},
        TextMemberCase{"AllThree", R"({"jti":1,"a":2,"iss":3,"sub":4})",
                       R"({"jti":"1","a":2,"iss":"3","sub":"4"})"},
        TextMemberCase{"OtherNames", R"({"Sub":1,"subject":2,"ISS":3,"jti ":4})",
                       R"({"Sub":1,"subject":2,"ISS":3,"jti ":4})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Claims are collected before MakeTextMembers rewrites the payload, so an array "iss" still gives
// one claim per element. The payload's own "iss" becomes the array's compact text.
TEST(JwtReaderTest, ClaimsOfATextMemberStayOnePerElement) {
  DecodedToken token = JwtReader().ReadToken(Token(R"({"iss":["a",1,null],"sub":2})"));
  EXPECT_THAT(token.Claims(), ElementsAre(Claim{"iss", "a"}, Claim{"iss", "1"}, Claim{"iss", ""},
                                          Claim{"sub", "2"}));
}

// The second part is empty, as an encrypted token may leave its key. ReadToken returns after the
// header, so the payload stays an empty object and all three times stay at tick 0.
TEST(JwtReaderTest, FivePartTokenGivesItsHeaderOnly) {
  std::string token = Base64Url(R"({"alg":"RSA-OAEP","enc":"A256GCM"})") + ".." + Base64Url("iv") +
                      "." + Base64Url("ciphertext") + "." + Base64Url("tag");
  DecodedToken decoded = JwtReader().ReadToken(token);

  EXPECT_EQ(decoded.Header().CompactText(), R"({"alg":"RSA-OAEP","enc":"A256GCM"})");
  EXPECT_TRUE(decoded.Payload().IsObject());
  EXPECT_TRUE(decoded.Payload().Empty());
  EXPECT_TRUE(decoded.Claims().empty());
  EXPECT_EQ(decoded.IssuedAt().Ticks(), 0);
  EXPECT_EQ(decoded.ValidFrom().Ticks(), 0);
  EXPECT_EQ(decoded.ValidTo().Ticks(), 0);
}

// The header "a" is one character long. A length of 1 modulo 4 cannot be base64url, so the token
// passes the shape check but fails to decode.
TEST(JwtReaderTest, FivePartTokenWithUndecodableHeaderRaises) {
  EXPECT_THROW(JwtReader().ReadToken("a.b.c.d.e"), TokenError);
}

// depth pairs of brackets. Inside {"a":...} the object adds one level, so Nested(63) makes 64
// levels and Nested(64) makes 65.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct UndecodableCase {
  const char* name;
  std::string token;
  const char* reason;

  friend void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }
};

class JwtUndecodableTest : public ::testing::TestWithParam<UndecodableCase> {};

// The shape check is asserted first, so every case reaches decoding and must raise TokenError
// rather than ArgumentError.
TEST_P(JwtUndecodableTest, RaisesNamingTheFault) {
  const UndecodableCase& c = GetParam();
  ASSERT_TRUE(JwtReader().CanReadToken(c.token));
  try {
    JwtReader().ReadToken(c.token);
    FAIL() << "decoded";
  } catch (const TokenError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
    // The token is a credential: no part of it shows in a message.
    std::string header = c.token.substr(0, c.token.find('.'));
    EXPECT_THAT(e.what(), Not(HasSubstr(header)));
  }
}

// "abcde" and the payload "a" both have a length of 1 modulo 4. PayloadTooDeep nests 65 levels,
// one past the limit. PayloadNulThenText gives an explicit length so that the NUL byte and the
// following '{' are part of the text.
INSTANTIATE_TEST_SUITE_P(
    Tokens, JwtUndecodableTest,
    ::testing::Values(
        UndecodableCase{"HeaderBadLength", "abcde.e30.c", "header is not base64url-encoded"},
        UndecodableCase{"HeaderNotJson", Base64Url("not json") + ".e30.c",
                        "header is not valid JSON"},
        UndecodableCase{"HeaderArray", Base64Url("[]") + ".e30.c", "header is not a JSON object"},
        UndecodableCase{"PayloadBadLength", "e30.a.c", "payload is not base64url-encoded"},
        UndecodableCase{"PayloadNumber", Token("1"), "payload is not a JSON object"},
        UndecodableCase{"PayloadNull", Token("null"), "payload is not a JSON object"},
        UndecodableCase{"PayloadComment", Token(R"({"a":1/**/})"), "payload is not valid JSON"},
        UndecodableCase{"PayloadTrailingComma", Token(R"({"a":1,})"), "payload is not valid JSON"},
        UndecodableCase{"PayloadTwoValues", Token("{}{}"), "payload is not valid JSON"},
        UndecodableCase{"PayloadNulThenText", Token(std::string("{}\0{", 4)),
                        "payload is not valid JSON"},
        UndecodableCase{"PayloadIllFormedUtf8", Token("{\"a\":\"\xC3\x28\"}"),
                        "payload is not valid JSON"},
        UndecodableCase{"PayloadTooDeep", Token(R"({"a":)" + Nested(64) + "}"),
                        "nested deeper than 64"},
        UndecodableCase{"IssuedAtText", Token(R"({"iat":"1700000000"})"),
                        "\"iat\" claim is not a number"},
        UndecodableCase{"ValidFromNull", Token(R"({"nbf":null})"), "\"nbf\" claim is not a number"},
        UndecodableCase{"ValidToTrue", Token(R"({"exp":true})"), "\"exp\" claim is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// The object plus 63 brackets makes exactly 64 levels, the deepest that still decodes.
TEST(JwtReaderTest, SixtyFourLevelsDecode) {
  DecodedToken token = JwtReader().ReadToken(Token(R"({"a":)" + Nested(63) + "}"));
  EXPECT_EQ(token.Claims().size(), 1u);
}

// ArgumentError is raised for a text that fails CanReadToken, whether it has two parts or none.
TEST(JwtReaderTest, TextOfTheWrongShapeIsAnArgumentFault) {
  EXPECT_THROW(JwtReader().ReadToken("a.b"), ArgumentError);
  EXPECT_THROW(JwtReader().ReadToken(""), ArgumentError);
}

// Every JSON reader of the system agrees with the public conformance cases wherever the value
// stands; in a token it stands as the value of a payload member.
TEST(JwtReaderConformanceTest, PayloadMemberValues) {
  // Each conformance text is placed as the value of member "x", so a text that is valid alone must
  // also be valid inside a payload.
  auto cases = Testing::JsonConformanceCases();
  if (cases.empty()) GTEST_SKIP() << "no conformance cases";
  int checked = 0;
  for (const auto& [name, accept, text] : cases) {
    std::string token = Token(R"({"x":)" + text + "}");
    // A case is skipped when its token is longer than 256 000 characters or contains a character
    // outside the base64url set. The count checked below guards against skipping most of them.
    if (!JwtReader().CanReadToken(token)) continue;  // too long for a token
    ++checked;
    if (accept) {
      EXPECT_NO_THROW(JwtReader().ReadToken(token)) << name;
    } else {
      EXPECT_THROW(JwtReader().ReadToken(token), TokenError) << name;
    }
  }
  EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace Quellmark::Platform
