/*
 * Tests the JSON reader through Recorder, a reader whose hooks write each event as a short word
 * into one log. Table tests check three things: the log for well-formed texts, the message and its
 * closing place for syntax errors, and the place of a failure raised by a hook. Separate tests
 * cover reading again after a failure and the depth flag. The number helpers JsonInteger,
 * IsJsonInteger and JsonDouble are tested on their own, without the reader.
 */
#include "platform/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "platform/error.h"

namespace Quellmark::Platform {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Writes each event as a short word, so that a whole reading can be compared as one text; it fails
// at the first event of the kind named by fail_on, to show where a hook's failure is placed.
class Recorder final : public JsonSaxReader {
 public:
  // fail_on names an event kind. The kinds are 'z', 'b', 'n', 's', 'k', '{' and '}', so the
  // default 0 matches none and nothing fails.
  explicit Recorder(char fail_on = 0) : fail_on_(fail_on) {}
  std::string log;

 private:
  // Fail throws before the word is logged, so after a hook failure the log holds only the events
  // before it.
  void Event(char kind, const std::string& word) {
    if (kind == fail_on_) Fail("Hook failed.");
    if (!log.empty()) log += ' ';
    log += word;
  }
  void OnNull() override { Event('z', "null"); }
  void OnBoolean(bool value) override { Event('b', value ? "true" : "false"); }
  void OnNumber(std::string_view text) override { Event('n', "#" + std::string(text)); }
  void OnString(std::string_view value) override { Event('s', "'" + std::string(value) + "'"); }
  void OnKey(std::string_view key) override { Event('k', std::string(key) + ":"); }
  // '{' and '}' stand for both containers, so fail_on '{' fails at the first start of either an
  // array or an object.
  void OnStart(Container c) override { Event('{', c == Container::Array ? "[" : "{"); }
  void OnEnd(Container c) override { Event('}', c == Container::Array ? "]" : "}"); }

  char fail_on_;
};

// A fresh Recorder for each call, so no log or failure setting carries over from another text.
std::string Events(std::string_view json) {
  Recorder recorder;
  recorder.Read(json);
  return recorder.log;
}

struct EventCase {
  std::string json;
  std::string events;
};

// Prints the JSON text as the name of a parameter in test output, in place of the raw bytes of the
// struct.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.json; }

class JsonReaderEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(JsonReaderEvents, FollowTheText) { EXPECT_EQ(Events(GetParam().json), GetParam().events); }

// Numbers are logged with '#' and their text unchanged, strings in single quotes, and keys with a
// colon. The literal "\xEF\xBF\xBD" "A" is split because a hex escape would otherwise take the A
// as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderEvents,
    ::testing::Values(
        EventCase{" \t\r\n[ 1 , -0.5e+3 ,true,false,null,\"\",{},[]] \n",
                  R"([ #1 #-0.5e+3 true false null '' { } [ ] ])"},
        EventCase{R"({"a":{"b":[{"c":1}]},"d":"e"})", "{ a: { b: [ { c: #1 } ] } d: 'e' }"},
        EventCase{"\"x\"", "'x'"}, EventCase{"-0", "#-0"}, EventCase{"0E0", "#0E0"},
        // Escapes before, inside and after runs longer than eight bytes, in keys too.
        EventCase{R"(["\"abcdefghijkl\n","abcdefghijklmnop\\","abcdefgh\tijklmnop\/q"])",
                  "[ '\"abcdefghijkl\n' 'abcdefghijklmnop\\' 'abcdefgh\tijklmnop/q' ]"},
        EventCase{R"({"k\u0065y\b\f\r":"\u00e9\u20AC\ud83d\ude00"})",
                  "{ key\b\f\r: '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80' }"},
        // Well-formed UTF-8 of every length, across the eight-byte steps.
        EventCase{"[\"abcdef\xC3\xA9\xE2\x82\xACgh\xF0\x9F\x98\x80ijklmnop\xF4\x8F\xBF\xBF\"]",
                  "[ 'abcdef\xC3\xA9\xE2\x82\xACgh\xF0\x9F\x98\x80ijklmnop\xF4\x8F\xBF\xBF' ]"},
        // Numbers beyond a double's range and unpaired surrogates are well-formed JSON; an
        // unpaired surrogate reads as U+FFFD.
        EventCase{"[1e400,-1e400,1e-400,123456789012345678901234567890]",
                  "[ #1e400 #-1e400 #1e-400 #123456789012345678901234567890 ]"},
        EventCase{R"(["\ud800","\udc00x","\ud800\u0041","\ude00\ud83d"])",
                  "[ '\xEF\xBF\xBD' '\xEF\xBF\xBDx' '\xEF\xBF\xBD"
                  "A' '\xEF\xBF\xBD\xEF\xBF\xBD' ]"}));

struct FaultCase {
  std::string json;
  std::string what;   // a part of the message
  std::string place;  // the end of the message
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.json; }

class JsonReaderFaults : public ::testing::TestWithParam<FaultCase> {};

// A text that reads without throwing fails the test. Otherwise the message must contain the
// expected words and end with the expected place.
TEST_P(JsonReaderFaults, PointAtTheOffendingByte) {
  try {
    Events(GetParam().json);
    FAIL() << "read";
  } catch (const JsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().what));
    EXPECT_THAT(e.what(), EndsWith(GetParam().place));
  }
}

// Place("$[1]", 0, 3) gives " Path: $[1] | LineNumber: 0 | BytePositionInLine: 3.".
std::string Place(const std::string& path, int line, int byte) {
  return " Path: " + path + " | LineNumber: " + std::to_string(line) +
         " | BytePositionInLine: " + std::to_string(byte) + ".";
}

// The path inside `levels` nested arrays.
std::string DeepPath(int levels) {
  std::string path = "$";
  // DeepPath(2) is "$[0][0]".
  for (int i = 0; i < levels; ++i) path += "[0]";
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderFaults,
    ::testing::Values(
        FaultCase{"", "syntax error: the text ends where a value should start", Place("$", 0, 0)},
        FaultCase{"\n  \n ", "the text ends", Place("$", 2, 1)},
        FaultCase{"[1,]", "comma must be followed by a value", Place("$[1]", 0, 3)},
        FaultCase{R"({"a":1,})", "comma must be followed by a member", Place("$", 0, 7)},
        FaultCase{"[1 2]", "'2' where ',' or ']' should follow", Place("$[1]", 0, 3)},
        FaultCase{R"({"a":1 "b":2})", "',' or '}' should follow", Place("$", 0, 7)},
        FaultCase{R"({"a" 1})", "':' should follow a member name", Place("$.a", 0, 5)},
        FaultCase{"{1:2}", "a member name in quotation marks", Place("$", 0, 1)},
        FaultCase{"[] []", "only white space may follow the value", Place("$", 0, 3)},
        FaultCase{"[1]\n x", "'x' where only white space", Place("$", 1, 1)},
        FaultCase{"[/* c */]", "comments are not allowed", Place("$[0]", 0, 1)},
        FaultCase{"[1]// c", "comments are not allowed", Place("$", 0, 3)},
        FaultCase{"[tru]", "invalid literal", Place("$[0]", 0, 4)},
        FaultCase{"[nul", "invalid literal", Place("$[0]", 0, 4)},
        FaultCase{"[-]", "a digit should follow the minus sign", Place("$[0]", 0, 2)},
        FaultCase{"[01]", "leading zero", Place("$[0]", 0, 2)},
        FaultCase{"[1.]", "the decimal point", Place("$[0]", 0, 3)},
        FaultCase{"[1e+]", "exponent", Place("$[0]", 0, 4)},
        FaultCase{"[+1]", "'+' where a value should start", Place("$[0]", 0, 1)},
        FaultCase{"[\"abc", "the text ends inside a string", Place("$[0]", 0, 5)},
        FaultCase{"[\"a\nb\"]", "control character", Place("$[0]", 0, 3)},
        FaultCase{"[\"abcdefghij\tk\"]", "control character", Place("$[0]", 0, 12)},
        FaultCase{R"(["ab\x"])", "valid escape sequence", Place("$[0]", 0, 5)},
        FaultCase{R"(["\u12G4"])", "four hexadecimal digits", Place("$[0]", 0, 6)},
        FaultCase{R"(["\ud800\u"])", "four hexadecimal digits", Place("$[0]", 0, 10)},
        FaultCase{"[\"\\", "the text ends inside a string", Place("$[0]", 0, 3)},
        FaultCase{"[\"abcdefgh\xC3\x28\"]", "not UTF-8", Place("$[0]", 0, 10)},
        FaultCase{"[\"\xED\xA0\x80\"]", "not UTF-8", Place("$[0]", 0, 2)},  // a surrogate
        FaultCase{"[\"\xC0\xAF\"]", "not UTF-8", Place("$[0]", 0, 2)},      // overlong
        FaultCase{"[\xC3\xA9]", "byte 0xC3 where a value should start", Place("$[0]", 0, 1)},
        FaultCase{std::string("[\0]", 3), "byte 0x00", Place("$[0]", 0, 1)},
        FaultCase{std::string("[\"\0\"]", 5), "control character", Place("$[0]", 0, 2)},
        FaultCase{"\xEF\xBB\xBF[]", "byte-order mark", Place("$", 0, 0)},
        FaultCase{std::string(65, '['), "The maximum configured depth of 64 has been exceeded.",
                  Place(DeepPath(64), 0, 64)},
        FaultCase{"[{\"a\":[1,{\"b\\u0020c\":x}]}]", "'x' where a value should start",
                  Place("$[0].a[1]['b c']", 0, 21)},
        FaultCase{"{\"sToken\":\"s\",\n\"x\":[1,\n2,]}", "comma must be followed by a value",
                  Place("$.x[2]", 2, 2)}));

// place is the expected end of the message, after the hook's own words.
struct HookCase {
  std::string json;
  char fail_on;
  std::string place;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.json; }

class JsonReaderHookFaults : public ::testing::TestWithParam<HookCase> {};

// A value of the wrong kind is placed at the end of its token, wherever the next token starts.
TEST_P(JsonReaderHookFaults, AreAtTheEndOfTheToken) {
  Recorder recorder(GetParam().fail_on);
  try {
    recorder.Read(GetParam().json);
    FAIL() << "read";
  } catch (const JsonError& e) {
    // The hook's words are followed directly by the place, with nothing between them.
    EXPECT_THAT(e.what(), EndsWith("Hook failed." + GetParam().place));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderHookFaults,
    ::testing::Values(HookCase{R"([{"number":1.5}])", 'n', Place("$[0].number", 0, 14)},
                      HookCase{"[{\"number\":1.5\n}]", 'n', Place("$[0].number", 0, 14)},
                      HookCase{"[{\"number\":1.5 ,\"x\":1}]", 'n', Place("$[0].number", 0, 14)},
                      HookCase{"[1]", 'n', Place("$[0]", 0, 2)},
                      HookCase{R"([{"number":true}])", 'b', Place("$[0].number", 0, 15)},
                      HookCase{R"([{"number":null}])", 'z', Place("$[0].number", 0, 15)},
                      HookCase{R"([{"n":"5"}])", 's', Place("$[0].n", 0, 9)},
                      HookCase{R"([{"n\"":"5"}])", 'k', Place("$[0]['n\"']", 0, 7)},
                      HookCase{R"({"number":1})", '{', Place("$", 0, 1)},
                      HookCase{"[\n  {}]", '}', Place("$[0]", 1, 4)}));

// "[[[1" fails while three containers are open. The next Read must start with no open frames. The
// log is cleared by hand because Recorder keeps it across reads.
TEST(JsonReader, ReadsAgainFromAFreshStart) {
  Recorder recorder;
  EXPECT_THROW(recorder.Read("[[[1"), JsonError);
  recorder.log.clear();
  recorder.Read("[2]");
  EXPECT_EQ(recorder.log, "[ #2 ]");
}

// The flag is set by 65 levels and cleared by a later failure of another kind. Sixty-four levels,
// kMaxDepth itself, read without throwing.
TEST(JsonReader, TellsWhenTheDepthWasExceeded) {
  Recorder recorder;
  EXPECT_THROW(recorder.Read(std::string(65, '[') + std::string(65, ']')), JsonError);
  EXPECT_TRUE(recorder.DepthExceeded());
  EXPECT_THROW(recorder.Read("[1,]"), JsonError);
  EXPECT_FALSE(recorder.DepthExceeded());
  recorder.Read(std::string(64, '[') + std::string(64, ']'));
}

struct IntegerCase {
  const char* text;
  std::optional<std::int64_t> value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.text; }

class JsonIntegers : public ::testing::TestWithParam<IntegerCase> {};

// IsJsonInteger only looks for a fraction or an exponent. It is true for integers beyond 64 bits,
// such as 18446744073709551616, where JsonInteger gives nullopt.
TEST_P(JsonIntegers, HaveNoFractionNoExponentAndFitIn64Bits) {
  EXPECT_EQ(JsonInteger(GetParam().text), GetParam().value);
  EXPECT_EQ(IsJsonInteger(GetParam().text),
            std::string_view(GetParam().text).find_first_of(".eE") == std::string_view::npos);
}

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// The bounds are tested from both sides. -9223372036854775808 fits although its magnitude is one
// more than the largest positive value, and 9223372036854775808 is one past that value.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonIntegers,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"-0", 0}, IntegerCase{"12345678", 12345678},
                      IntegerCase{"-2147483649", -2147483649LL},
                      IntegerCase{"999999999999999999", 999999999999999999LL},
                      IntegerCase{"1000000000000000000", 1000000000000000000LL},
                      IntegerCase{"9223372036854775807", kMax64},
                      IntegerCase{"-9223372036854775808", kMin64},
                      IntegerCase{"9223372036854775808", std::nullopt},
                      IntegerCase{"-9223372036854775809", std::nullopt},
                      IntegerCase{"18446744073709551616", std::nullopt},
                      IntegerCase{"123456789012345678901234567890", std::nullopt},
                      IntegerCase{"5.0", std::nullopt}, IntegerCase{"1e2", std::nullopt},
                      IntegerCase{"1E2", std::nullopt}));

// 999.9e306 is 9.999e308, above the largest double of about 1.798e308, so it reads as infinity.
// 0.0001e-330 is 1e-334, below the smallest denormal of about 4.9e-324, so it reads as zero.
// Exponents of twenty digits must not break the exponent arithmetic. -1e-400 is checked with
// signbit because EXPECT_EQ treats -0.0 and 0.0 as equal.
TEST(JsonDoubles, AreTheNearestDoubleOrBeyondTheRange) {
  EXPECT_EQ(JsonDouble("1.5"), 1.5);
  EXPECT_EQ(JsonDouble("-0.25e1"), -2.5);
  EXPECT_EQ(JsonDouble("123456789012345678901234567890"), 1.2345678901234568e29);
  EXPECT_EQ(JsonDouble("1.7976931348623157e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(JsonDouble("4.9e-324"), std::numeric_limits<double>::denorm_min());
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(JsonDouble("1e400"), inf);
  EXPECT_EQ(JsonDouble("-1e400"), -inf);
  EXPECT_EQ(JsonDouble("999.9e306"), inf);
  EXPECT_EQ(JsonDouble("1e99999999999999999999"), inf);
  EXPECT_EQ(JsonDouble("1e-400"), 0.0);
  EXPECT_EQ(JsonDouble("0.0001e-330"), 0.0);
  EXPECT_TRUE(std::signbit(JsonDouble("-1e-400")));
  EXPECT_EQ(JsonDouble("1e-99999999999999999999"), 0.0);
}

}  // namespace
}  // namespace Quellmark::Platform
