#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace Quellmark::Platform {
namespace {

using namespace std::string_view_literals;

struct EscapeCase {
  std::string_view text;
  std::string_view escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out << "bytes";
  for (unsigned char b : c.text) *out << " " << kHex[b >> 4] << kHex[b & 0xF];
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendJsonEscaped(out, text);
  return out;
}

bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

class JsonEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscaping, WritesEachCharacterClassAsItsForm) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(Escaped(c.text), c.escaped);
  EXPECT_EQ(JsonString(c.text), "\"" + std::string(c.escaped) + "\"");
  EXPECT_TRUE(IsPrintableAscii(Escaped(c.text)));
}

TEST_P(JsonEscaping, ReadsBackAsTheSameText) {
  const EscapeCase& c = GetParam();
  // Ill-formed input comes back with U+FFFD in place of each ill-formed part.
  EXPECT_EQ(nlohmann::json::parse(JsonString(c.text)).get<std::string>(), ToWellFormedUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscaping,
    ::testing::Values(
        EscapeCase{""sv, ""sv}, EscapeCase{"Garage 12 / Nord: ok!"sv, "Garage 12 / Nord: ok!"sv},
        EscapeCase{" ~#$%()*,-.:;=?@[]^_{|}"sv, " ~#$%()*,-.:;=?@[]^_{|}"sv},
        // The eight printable characters that are escaped, by their code.
        EscapeCase{"\""sv, "\\u0022"sv}, EscapeCase{"&"sv, "\\u0026"sv},
        EscapeCase{"'"sv, "\\u0027"sv}, EscapeCase{"+"sv, "\\u002B"sv},
        EscapeCase{"<"sv, "\\u003C"sv}, EscapeCase{">"sv, "\\u003E"sv},
        EscapeCase{"`"sv, "\\u0060"sv}, EscapeCase{"\\"sv, "\\\\"sv},
        // Short forms, and the other controls and DEL by their code.
        EscapeCase{"\b"sv, "\\b"sv}, EscapeCase{"\t"sv, "\\t"sv}, EscapeCase{"\n"sv, "\\n"sv},
        EscapeCase{"\f"sv, "\\f"sv}, EscapeCase{"\r"sv, "\\r"sv}, EscapeCase{"\0"sv, "\\u0000"sv},
        EscapeCase{"\x01"sv, "\\u0001"sv}, EscapeCase{"\x0B"sv, "\\u000B"sv},
        EscapeCase{"\x1B"sv, "\\u001B"sv}, EscapeCase{"\x1F"sv, "\\u001F"sv},
        EscapeCase{"\x7F"sv, "\\u007F"sv},
        // Above U+007F by the UTF-16 code unit, hex in upper case.
        EscapeCase{"\xC2\x80"sv, "\\u0080"sv}, EscapeCase{"\xC2\xAB"sv, "\\u00AB"sv},
        EscapeCase{"\xC3\xA9t\xC3\xA9"sv, "\\u00E9t\\u00E9"sv},
        EscapeCase{"\xE2\x82\xAC"sv, "\\u20AC"sv}, EscapeCase{"\xE2\x80\xA8"sv, "\\u2028"sv},
        EscapeCase{"\xEF\xBB\xBF"sv, "\\uFEFF"sv}, EscapeCase{"\xEF\xBF\xBF"sv, "\\uFFFF"sv},
        // Beyond the Basic Multilingual Plane: both halves of the surrogate pair.
        EscapeCase{"\xF0\x90\x80\x80"sv, "\\uD800\\uDC00"sv},
        EscapeCase{"\xF0\x9F\x98\x80"sv, "\\uD83D\\uDE00"sv},
        EscapeCase{"\xF4\x8F\xBF\xBF"sv, "\\uDBFF\\uDFFF"sv},
        // Ill-formed UTF-8 stands for an unpaired surrogate: U+FFFD per ill-formed part.
        EscapeCase{"\xFF"sv, "\\uFFFD"sv}, EscapeCase{"a\x80z"sv, "a\\uFFFDz"sv},
        EscapeCase{"\xE2\x82"sv, "\\uFFFD"sv},
        EscapeCase{"\xED\xA0\x80"sv, "\\uFFFD\\uFFFD\\uFFFD"sv},
        // A message as it is sent: markup, a line break and an emoji.
        EscapeCase{"<b>Tom & Jerry's</b>\nAlarm \xF0\x9F\x94\xA5"sv,
                   "\\u003Cb\\u003ETom \\u0026 Jerry\\u0027s\\u003C/b\\u003E\\nAlarm "
                   "\\uD83D\\uDD25"sv}));

TEST(JsonEscapingAscii, PrintableCharactersStayExceptEight) {
  const std::string_view escaped_ones = "\"&'+<>\\`";
  for (int c = 0x20; c <= 0x7E; ++c) {
    std::string text(1, static_cast<char>(c));
    if (escaped_ones.find(static_cast<char>(c)) != std::string_view::npos) {
      EXPECT_NE(Escaped(text), text) << c;
    } else {
      EXPECT_EQ(Escaped(text), text) << c;
    }
  }
}

TEST(JsonEscapingAscii, EveryControlIsEscaped) {
  for (int c = 0; c < 0x20; ++c) {
    std::string escaped = Escaped(std::string(1, static_cast<char>(c)));
    ASSERT_GE(escaped.size(), 2u) << c;
    EXPECT_EQ(escaped[0], '\\') << c;
    EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(),
              std::string(1, static_cast<char>(c)));
  }
}

// Each scalar value on its own, between two letters, must read back unchanged.
TEST(JsonEscapingRoundTrip, EveryScalarValueReadsBack) {
  std::string text, json;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text = "a";
    AppendUtf8(text, cp);
    text += "z";
    json.clear();
    AppendJsonString(json, text);
    ASSERT_TRUE(IsPrintableAscii(json)) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(nlohmann::json::parse(json).get<std::string>(), text)
        << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(JsonEscapingAppend, KeepsWhatIsAlreadyThere) {
  std::string out = "{\"m\":";
  AppendJsonString(out, "<x>");
  out += ",\"n\":\"";
  AppendJsonEscaped(out, "a\tb");
  out += "\"}";
  EXPECT_EQ(out, "{\"m\":\"\\u003Cx\\u003E\",\"n\":\"a\\tb\"}");
}

}  // namespace
}  // namespace Quellmark::Platform
