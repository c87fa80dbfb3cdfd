/*
 * Tests the indented JSON writer on empty maps, member order, nesting depth, a table of scalar
 * values, and the escaping of keys and texts. All of them use the shared Default writer.
 */
#include "cli/jwt_json_context.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Quellmark::Client {
namespace {

using Json = Platform::JsonValue;

// Every test goes through the shared instance, as callers do.
std::string Write(const Json& map) { return JwtJsonContext::Default().Write(map); }

TEST(JwtJsonContext, AnEmptyMapIsTwoBraces) { EXPECT_EQ(Write(Json::Object()), "{}"); }

TEST(JwtJsonContext, AHeaderIsFourLinesWithoutAFinalLineEnd) {
  EXPECT_EQ(Write(Json::Parse(R"({"alg":"HS256","typ":"JWT"})")),
            "{\n"
            "  \"alg\": \"HS256\",\n"
            "  \"typ\": \"JWT\"\n"
            "}");
}

TEST(JwtJsonContext, MembersKeepTheTokenOrder) {
  EXPECT_EQ(Write(Json::Parse(R"({"z":"1","a":"2","m":"3"})")),
            "{\n  \"z\": \"1\",\n  \"a\": \"2\",\n  \"m\": \"3\"\n}");
}

TEST(JwtJsonContext, NestedValuesAreIndentedTwoBlanksALevel) {
  Json map = Json::Parse(R"({"a":{"b":[1,{"c":null},[]],"d":{}},"e":[]})");
  EXPECT_EQ(Write(map),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {\n"
            "        \"c\": null\n"
            "      },\n"
            "      []\n"
            "    ],\n"
            "    \"d\": {}\n"
            "  },\n"
            "  \"e\": []\n"
            "}");
}

// One row of the scalar table: the value as it appears in the token and the text expected back.
struct ValueCase {
  std::string name;
  std::string json;     // the member's value as the token has it
  std::string written;  // what the writer gives for it
  // Lets gtest print the case name instead of the raw bytes of the struct.
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class JwtJsonValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(JwtJsonValues, AreWrittenAsJson) {
  // Each value is wrapped as the single member "v", so the expected output is always three lines.
  Json map = Json::Parse("{\"v\":" + GetParam().json + "}");
  EXPECT_EQ(Write(map), "{\n  \"v\": " + GetParam().written + "\n}");
}

// The name lambda turns each case name into the test's name. Integers come back digit for digit at
// any length, "1E2" is rewritten as "100.0", and "1e400" is kept as given.
INSTANTIATE_TEST_SUITE_P(
    Table, JwtJsonValues,
    ::testing::Values(
        ValueCase{"SmallInteger", "5", "5"}, ValueCase{"Zero", "0", "0"},
        ValueCase{"Negative", "-42", "-42"}, ValueCase{"Beyond32Bits", "5000000000", "5000000000"},
        ValueCase{"Lowest64Bit", "-9223372036854775808", "-9223372036854775808"},
        ValueCase{"Unsigned64Bit", "18446744073709551615", "18446744073709551615"},
        // Integers of any length are written exactly as the token holds them.
        ValueCase{"Beyond64Bits", "123456789012345678901234567890",
                  "123456789012345678901234567890"},
        ValueCase{"BelowLowest64Bit", "-9223372036854775809", "-9223372036854775809"},
        ValueCase{"Exponent", "1E2", "100.0"}, ValueCase{"BeyondADouble", "1e400", "1e400"},
        ValueCase{"Fraction", "1.5", "1.5"}, ValueCase{"NegativeFraction", "-0.25", "-0.25"},
        ValueCase{"True", "true", "true"}, ValueCase{"False", "false", "false"},
        ValueCase{"Null", "null", "null"}, ValueCase{"EmptyText", R"("")", R"("")"},
        // Date-like texts stay texts.
        ValueCase{"DateLikeText", R"("2026-01-02T03:04:05.0000000Z")",
                  R"("2026-01-02T03:04:05.0000000Z")"}),
    [](const auto& info) { return info.param.name; });

TEST(JwtJsonContext, KeysAndTextsAreEscapedToAscii) {
  Json map = Json::Object();
  map.Set("a&b", Json::String("x<y>"));
  // Non-ASCII text is escaped to ASCII; a code point above the BMP becomes a surrogate pair.
  map.Set("caf\xC3\xA9", Json::String("\xF0\x9F\x98\x80"));  // é; U+1F600 outside the BMP
  // The short forms and the control codes.
  map.Set("q\"'+`\\", Json::String("tab\tline\nfeed\r\x01\x7F"));
  // Blanks, `@`, `/`, `:`, `,` and `!` pass through unescaped.
  map.Set("plain @/:", Json::String("Hello, World!"));
  EXPECT_EQ(Write(map),
            "{\n"
            "  \"a\\u0026b\": \"x\\u003Cy\\u003E\",\n"
            "  \"caf\\u00E9\": \"\\uD83D\\uDE00\",\n"
            "  \"q\\u0022\\u0027\\u002B\\u0060\\\\\": \"tab\\tline\\nfeed\\r\\u0001\\u007F\",\n"
            "  \"plain @/:\": \"Hello, World!\"\n"
            "}");
}

// Escaping applies at every depth, to keys inside nested objects and to texts inside arrays.
TEST(JwtJsonContext, EscapingReachesNestedValues) {
  Json map = Json::Parse(R"({"o":{"<k>":["&"]}})");
  EXPECT_EQ(Write(map),
            "{\n  \"o\": {\n    \"\\u003Ck\\u003E\": [\n      \"\\u0026\"\n    ]\n  }\n}");
}

}  // namespace
}  // namespace Quellmark::Client
