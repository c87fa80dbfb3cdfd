/*
 * Tests how ApiJsonContext reads and writes channel and notification lists. One part is the wire
 * date-time grammar, run as a table in a fixed one-hour-ahead time zone. Others cover member
 * matching and skipping, error messages that give the JSON path and position, the byte bound on a
 * list read from a reply, and the escaping and layout of written JSON. A conformance suite run
 * through a skipped member closes the file. All reads and writes go through the one shared
 * instance.
 */
#include "api/api_json_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

#include "platform/error.h"
#include "support/json_conformance.h"

namespace Quellmark::Client::Api {
namespace {

using Models::Channel;
using Models::Notification;
using Platform::DateTime;
using Platform::DateTimeKind;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const ApiJsonContext& Context() { return ApiJsonContext::Default(); }

// One hour ahead of UTC all year, so offsets convert predictably.
class ZoneOneHourAhead : public ::testing::Test {
 protected:
  // TZ is set for the whole process. tzset makes the C library read it again, and TearDown puts
  // back UTC so later tests see no offset.
  void SetUp() override { SetZone("<+01>-1"); }
  void TearDown() override { SetZone("UTC0"); }
  static void SetZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
};

// The fraction is counted in 100 ns ticks, so 5'000'000 is half a second.
std::int64_t TicksOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                     std::int64_t fraction = 0) {
  return DateTime::FromCivil({year, month, day, hour, minute, second, fraction},
                             DateTimeKind::Unspecified)
      .Ticks();
}

// ticks and kind are compared only when the text is expected to parse.
struct DateCase {
  const char* text;
  bool valid;
  std::int64_t ticks = 0;
  DateTimeKind kind = DateTimeKind::Unspecified;
};

// Names a failing table row by its text.
void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DateGrammar : public ZoneOneHourAhead, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateGrammar, ParsesOrRefuses) {
  std::optional<DateTime> parsed = ApiJsonContext::ParseDateTime(GetParam().text);
  ASSERT_EQ(parsed.has_value(), GetParam().valid) << GetParam().text;
  if (!parsed) return;
  EXPECT_EQ(parsed->Ticks(), GetParam().ticks) << GetParam().text;
  EXPECT_EQ(parsed->Kind(), GetParam().kind) << GetParam().text;
}

const std::int64_t kHour = 3600 * DateTime::kTicksPerSecond;

// Offset rows trace as follows. "+02:00" at 10:00 is 08:00 UTC, shown as 09:00 Local. "-01:30" is
// 11:30 UTC, shown as 12:30. "+14:00" is 20:00 on the previous day UTC, shown as 21:00 on 30
// April. Only the first seven fraction digits count, and up to 16 digits are allowed. An offset
// without a colon, hours without minutes, and non-ASCII digits are all refused. An offset that
// moves the time before year 1 or past the largest tick is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, DateGrammar,
    ::testing::Values(
        DateCase{"2024-05-01", true, TicksOf(2024, 5, 1)},
        DateCase{"2024-05-01T10:00", true, TicksOf(2024, 5, 1, 10)},
        DateCase{"2024-05-01T10:00:07", true, TicksOf(2024, 5, 1, 10, 0, 7)},
        DateCase{"2024-05-01T10:00:00Z", true, TicksOf(2024, 5, 1, 10), DateTimeKind::Utc},
        DateCase{"2024-05-01T10:00Z", true, TicksOf(2024, 5, 1, 10), DateTimeKind::Utc},
        // 08:00 UTC shown one hour ahead.
        DateCase{"2024-05-01T10:00:00+02:00", true, TicksOf(2024, 5, 1, 9), DateTimeKind::Local},
        DateCase{"2024-05-01T10:00+02", true, TicksOf(2024, 5, 1, 9), DateTimeKind::Local},
        DateCase{"2024-05-01T10:00:00-01:30", true, TicksOf(2024, 5, 1, 12, 30),
                 DateTimeKind::Local},
        DateCase{"2024-05-01T10:00:00+14:00", true, TicksOf(2024, 4, 30, 21), DateTimeKind::Local},
        DateCase{"2024-05-01T10:00:00.5", true, TicksOf(2024, 5, 1, 10, 0, 0, 5'000'000)},
        DateCase{"2024-05-01T10:00:00.123456789", true, TicksOf(2024, 5, 1, 10, 0, 0, 1'234'567)},
        DateCase{"2024-05-01T10:00:00.1234567899999999Z", true,
                 TicksOf(2024, 5, 1, 10, 0, 0, 1'234'567), DateTimeKind::Utc},
        DateCase{"2024-02-29", true, TicksOf(2024, 2, 29)},
        DateCase{"2000-02-29", true, TicksOf(2000, 2, 29)}, DateCase{"0001-01-01", true, 0},
        DateCase{"9999-12-31T23:59:59.9999999", true, DateTime::kMaxTicks},
        DateCase{"2024-05-01 10:00:00", false}, DateCase{"2024-05-01t10:00:00", false},
        DateCase{"2024-02-30", false}, DateCase{"2023-02-29", false}, DateCase{"1900-02-29", false},
        DateCase{"2024-05-01T24:00:00", false}, DateCase{"2024-05-01T10:60", false},
        DateCase{"2024-05-01T10:00:60", false}, DateCase{"2024-05-01T10:00:00+14:30", false},
        DateCase{"2024-05-01T10:00:00+15:00", false}, DateCase{"2024-05-01T10:00:00+0200", false},
        DateCase{"2024-05-01T10:00:00+02:60", false}, DateCase{"2024-05-01T10:00:00.", false},
        DateCase{"2024-05-01T10:00:00.12345678901234567", false},
        DateCase{"2024-05-01T10:00:00,5", false}, DateCase{"2024-05-01T10", false},
        DateCase{"2024-05-01Z", false}, DateCase{"2024-W18-3", false}, DateCase{"2024-122", false},
        DateCase{"0000-01-01", false}, DateCase{"2024-13-01", false}, DateCase{"2024-00-10", false},
        DateCase{"2024-5-01", false}, DateCase{"２０２４-05-01", false}, DateCase{"", false},
        DateCase{"2024-05-01T10:00:00ZZ", false}, DateCase{"2024-05-01T10:00:00.5+01:00x", false},
        DateCase{"0001-01-01T00:00:00+01:00", false},
        DateCase{"9999-12-31T23:00:00-01:00", false}));

// Member names match case-sensitively, so "Number", "DisplayName" and "$id" are skipped. Members
// that are missing keep their defaults: 0, DateTime() and nullopt. For a repeated key the last
// value wins (number 1 then 2 gives 2). An unknown member's nested value is skipped whole.
TEST(ApiJsonRead, ChannelsWithEveryMemberForm) {
  auto list = Context().ReadChannelArray(
      R"([{"number":12,"createdAt":"2031-01-31T08:00:00Z","displayName":"Garage"},)"
      R"(null,{},{"Number":7,"DisplayName":"x","$id":"1","number":-2147483648},)"
      R"({"displayName":null,"extra":{"a":[1,{"b":[[],{}]}],"c":true},"number":1,"number":2}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0],
            Channel(12, DateTime(TicksOf(2031, 1, 31, 8), DateTimeKind::Utc), "Garage"));
  // A time ending in Z reads with the Utc kind.
  EXPECT_EQ((*list)[0]->CreatedAt().Kind(), DateTimeKind::Utc);
  EXPECT_FALSE((*list)[1].has_value());
  EXPECT_EQ((*list)[2], Channel(0, DateTime(), std::nullopt));
  EXPECT_EQ((*list)[3], Channel(-2147483648, DateTime(), std::nullopt));
  EXPECT_EQ((*list)[4], Channel(2, DateTime(), std::nullopt));
}

TEST(ApiJsonRead, NotificationsKeepTheReplyOrder) {
  auto list = Context().ReadNotificationArray(
      " [ {\"createdAt\":\"2024-05-01\",\"channel\":3,\"message\":\"b\"},\n"
      "{\"message\":\"\\u00e9\\n\",\"channel\":4} ] \r\n");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0],
            Notification(DateTime(TicksOf(2024, 5, 1), DateTimeKind::Unspecified), 3, "b"));
  EXPECT_EQ((*list)[1]->Message(), "\xC3\xA9\n");
}

// Numbers beyond a double's range and unpaired surrogates are well-formed JSON: skipped like any
// other value, and an unpaired surrogate in a text that is kept reads as U+FFFD.
TEST(ApiJsonRead, SkipsEveryWellFormedValue) {
  auto channels = Context().ReadChannelArray(
      R"([{"x":1e400,"number":3},{"x":"\ud800","number":4},)"
      R"({"x":[-1e400,1e-400,123456789012345678901234567890,{"y":"\udc00\ud83d"}],"number":5}])");
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 3u);
  EXPECT_EQ((*channels)[0]->Number(), 3);
  EXPECT_EQ((*channels)[1]->Number(), 4);
  EXPECT_EQ((*channels)[2]->Number(), 5);

  auto notifications = Context().ReadNotificationArray(R"([{"message":"a\ud800b"}])");
  ASSERT_TRUE(notifications);
  EXPECT_EQ((*notifications)[0]->Message(),
            "a\xEF\xBF\xBD"
            "b");
}

// The literal null gives no list at all, while [] gives a list with no entries.
TEST(ApiJsonRead, NullIsAnAbsentListAndAnEmptyArrayAnEmptyOne) {
  EXPECT_FALSE(Context().ReadChannelArray("null").has_value());
  EXPECT_FALSE(Context().ReadNotificationArray(" null ").has_value());
  auto empty = Context().ReadChannelArray("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

struct ReadError {
  const char* json;
  const char* what;   // a part of the message
  const char* place;  // where the message says the fault is
};

void PrintTo(const ReadError& c, std::ostream* os) { *os << c.json; }

class ApiJsonReadErrors : public ::testing::TestWithParam<ReadError> {};

// FAIL is reached only when the read does not raise. Every message must end in the line and byte
// position. Lines count from zero.
TEST_P(ApiJsonReadErrors, NameWhatFailedAndWhere) {
  try {
    Context().ReadChannelArray(GetParam().json);
    FAIL() << "read " << GetParam().json;
  } catch (const Platform::JsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().what)) << GetParam().json;
    EXPECT_THAT(e.what(), HasSubstr(GetParam().place)) << GetParam().json;
    EXPECT_THAT(e.what(), ::testing::MatchesRegex(
                              ".* \\| LineNumber: [0-9]+ \\| BytePositionInLine: [0-9]+\\."));
  }
}

// Positions count from zero and point just past the value that failed, or just past the opening
// bracket of a container of the wrong form. In [1] the 1 ends at byte 1, so the position is 2. In
// [{},[]] the inner [ is at byte 4, giving 5. A repeated member is checked at each occurrence, so
// a bad first value fails even if a good one follows. Syntax errors include an empty text, two
// top-level values, a trailing comma, a comment, a raw control character, invalid UTF-8 and a
// leading byte-order mark.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiJsonReadErrors,
    ::testing::Values(
        ReadError{R"({"number":1})",
                  "converted to std::vector<Quellmark::Client::Api::Models::Channel>",
                  "Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
        ReadError{R"("text")", "converted to std::vector",
                  "Path: $ | LineNumber: 0 | BytePositionInLine: 6."},
        ReadError{"[1]", "converted to Quellmark::Client::Api::Models::Channel.",
                  "Path: $[0] | LineNumber: 0 | BytePositionInLine: 2."},
        ReadError{"[{},[]]", "converted to Quellmark::Client::Api::Models::Channel.",
                  "Path: $[1] | LineNumber: 0 | BytePositionInLine: 5."},
        ReadError{R"([{"number":"5"}])", "converted to std::int32_t",
                  "Path: $[0].number | LineNumber: 0 | BytePositionInLine: 14."},
        ReadError{R"([{"number":5.0}])", "converted to std::int32_t", "Path: $[0].number"},
        ReadError{R"([{"number":1e2}])", "converted to std::int32_t", "Path: $[0].number"},
        ReadError{R"([{"number":2147483648}])", "converted to std::int32_t", "Path: $[0].number"},
        ReadError{R"([{"number":-2147483649}])", "converted to std::int32_t", "Path: $[0].number"},
        // Beyond 64 bits, or beyond a double's range: still a number, of the wrong value.
        ReadError{R"([{"number":99999999999999999999}])", "converted to std::int32_t",
                  "Path: $[0].number | LineNumber: 0 | BytePositionInLine: 31."},
        ReadError{R"([{"number":1e400}])", "converted to std::int32_t",
                  "Path: $[0].number | LineNumber: 0 | BytePositionInLine: 16."},
        // The place is the end of the value, not the byte after it.
        ReadError{R"([{"number":1.5}])", "converted to std::int32_t",
                  "Path: $[0].number | LineNumber: 0 | BytePositionInLine: 14."},
        ReadError{"[{\"number\":1.5\n}]", "converted to std::int32_t",
                  "Path: $[0].number | LineNumber: 0 | BytePositionInLine: 14."},
        ReadError{R"([{"number":true}])", "converted to std::int32_t",
                  "Path: $[0].number | LineNumber: 0 | BytePositionInLine: 15."},
        ReadError{R"([{"number":null}])", "converted to std::int32_t", "Path: $[0].number"},
        ReadError{R"([{"number":true}])", "converted to std::int32_t", "Path: $[0].number"},
        ReadError{R"([{"number":[1]}])", "converted to std::int32_t", "Path: $[0].number"},
        ReadError{R"([{"number":"x","number":1}])", "converted to std::int32_t",
                  "Path: $[0].number"},
        ReadError{"[{},\n {\"createdAt\":\"2024-02-30\"}]",
                  "converted to Quellmark::Platform::DateTime",
                  "Path: $[1].createdAt | LineNumber: 1 | BytePositionInLine: 26."},
        ReadError{R"([{"createdAt":null}])", "converted to Quellmark::Platform::DateTime",
                  "Path: $[0].createdAt"},
        ReadError{R"([{"createdAt":20240501}])", "converted to Quellmark::Platform::DateTime",
                  "Path: $[0].createdAt"},
        ReadError{R"([{"displayName":5}])", "converted to std::optional<std::string>",
                  "Path: $[0].displayName"},
        ReadError{R"([{"displayName":{}}])", "converted to std::optional<std::string>",
                  "Path: $[0].displayName"},
        ReadError{"", "syntax error", "Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
        ReadError{"  \n ", "syntax error", "Path: $ | LineNumber: 1 | BytePositionInLine: 1."},
        ReadError{"[] []", "syntax error", "Path: $ | LineNumber: 0 | BytePositionInLine: 3."},
        ReadError{"[{},]", "syntax error", "Path: $[1]"},
        ReadError{"[/**/]", "syntax error", "Path: $[0]"},
        ReadError{R"([{"a":"\x"}])", "syntax error", "Path: $[0].a"},
        ReadError{"[\"unterminated", "syntax error", "Path: $[0]"},
        ReadError{"[{\"a\":\"\x01\"}]", "syntax error", "Path: $[0].a"},
        ReadError{"[{\"a\":\"\xC3\x28\"}]", "syntax error", "Path: $[0].a"},
        ReadError{"\xEF\xBB\xBF[]", "byte-order mark",
                  "Path: $ | LineNumber: 0 | BytePositionInLine: 0."}));

// The outer array and object take two levels, and levels - 2 brackets follow inside the skipped
// member. So nested(64) reads, while nested(65) fails on depth although the value would be
// skipped.
TEST(ApiJsonRead, NestingAbove64LevelsFailsEvenInASkippedValue) {
  auto nested = [](int levels) {
    return "[{\"x\":" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}]";
  };
  EXPECT_NO_THROW(Context().ReadChannelArray(nested(64)));
  try {
    Context().ReadChannelArray(nested(65));
    FAIL();
  } catch (const Platform::JsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr("depth of 64"));
  }
}

// The explicit length keeps the NUL and the bytes after it in the text. Those trailing bytes then
// fail the read.
TEST(ApiJsonRead, ANulByteIsNotTheEndOfTheText) {
  EXPECT_THROW(Context().ReadChannelArray(std::string("[]\0 junk", 8)), Platform::JsonError);
}

// What a list read from a reply may take: each entry's own bytes and the heap bytes of its text,
// a text short enough to stay inside its string counting nothing.
constexpr std::size_t kEntry = sizeof(ChannelList::value_type);
// One entry size serves the bounds of both list kinds.
static_assert(sizeof(NotificationList::value_type) == kEntry);

// A record with the same text for both kinds of record (each skips the other's member).
std::string RecordWithText(const std::string& raw) {
  // Each kind of record reads one of the two members and skips the other, so both lists hold the
  // same text bytes.
  return R"({"displayName":")" + raw + R"(","message":")" + raw + "\"}";
}

// Every entry but the first is preceded by a comma. For example, {{2,"{}"},{1,"null"}} gives
// [{},{},null].
std::string ListOf(std::initializer_list<std::pair<std::size_t, std::string>> runs) {
  std::string out = "[";
  for (const auto& [count, entry] : runs) {
    for (std::size_t i = 0; i < count; ++i) out += (out.size() > 1 ? "," : "") + entry;
  }
  return out + "]";
}

struct ListBoundCase {
  std::string name;
  std::string json;
  std::size_t bound;  // what the list takes: it reads at this bound and not a byte below
  friend void PrintTo(const ListBoundCase& c, std::ostream* os) { *os << c.name; }
};

class ListBound : public ::testing::TestWithParam<ListBoundCase> {};

// Sized never beyond the bound, whatever the first records made it guess.
template <typename List>
void ExpectWithin(const std::optional<List>& list, std::size_t bound) {
  ASSERT_TRUE(list);
  // However the reader sized the list, the reserved capacity may not take more than the bound.
  EXPECT_LE(list->capacity() * kEntry, bound) << list->capacity() << " entries reserved";
}

// The bound is exact: both kinds read at it, and one byte less fails.
TEST_P(ListBound, ReadsAtTheBoundAndFailsBelowIt) {
  const std::size_t bound = GetParam().bound;
  ExpectWithin(Context().ReadChannelArray(GetParam().json, bound), bound);
  ExpectWithin(Context().ReadNotificationArray(GetParam().json, bound), bound);

  const std::string refusal =
      "The list in the reply is larger than the limit of " + std::to_string(bound - 1) + " bytes.";
  // Not a JsonError, which the channel client would take as a cue to decode and read again.
  try {
    Context().ReadChannelArray(GetParam().json, bound - 1);
    ADD_FAILURE() << "channels read below the bound";
  } catch (const Platform::InvalidDataError& e) {
    EXPECT_EQ(e.what(), refusal);
  }
  EXPECT_THROW(Context().ReadNotificationArray(GetParam().json, bound - 1),
               Platform::InvalidDataError);
}

const std::string kLongText(3000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, ListBound,
    ::testing::Values(
        ListBoundCase{"OneEmptyRecord", "[{}]", kEntry},
        ListBoundCase{"EmptyRecords", ListOf({{5000, "{}"}}), 5000 * kEntry},
        ListBoundCase{"NullEntries", ListOf({{100, "null"}}), 100 * kEntry},
        ListBoundCase{"TextsInsideTheirStrings",
                      ListOf({{100, RecordWithText(std::string(15, 'a'))}}), 100 * kEntry},
        ListBoundCase{"TextsOnTheHeap", ListOf({{100, RecordWithText(std::string(16, 'a'))}}),
                      100 * (kEntry + 17)},
        ListBoundCase{"UnescapedTextsCount",
                      ListOf({{10, RecordWithText(R"(\u0041\u0042)" + std::string(14, 'c'))}}),
                      10 * (kEntry + 17)},
        ListBoundCase{"LongFirstRecords",
                      ListOf({{16, RecordWithText(kLongText)}, {20000, "{}"}, {3, "null"}}),
                      16 * (kEntry + kLongText.size() + 1) + 20003 * kEntry},
        ListBoundCase{"LongRecordsLater",
                      ListOf({{100, "{}"}, {50, RecordWithText(kLongText)}, {100, "{}"}}),
                      200 * kEntry + 50 * (kEntry + kLongText.size() + 1)}),
    [](const auto& info) { return info.param.name; });

TEST(ApiJsonWrite, AStringBodyUsesTheSystemEscaping) {
  EXPECT_EQ(Context().WriteString(std::string("a<b & \xC3\xA9\n\xF0\x9F\x98\x80")),
            R"("a\u003Cb \u0026 \u00E9\n\uD83D\uDE00")");
  EXPECT_EQ(Context().WriteString(std::string()), R"("")");
  EXPECT_EQ(Context().WriteString(std::nullopt), "null");
}

// Members are written in declared order, with no spaces. The fraction 1'200'000 ticks is written
// as its seven digits, 1200000, with trailing zeros cut to ".12". A Local time takes the zone's
// offset, here "+01:00". A default DateTime is Unspecified, so it gets no suffix and no fraction.
TEST_F(ZoneOneHourAhead, RecordsAndListsAreWrittenCompactInDeclaredOrder) {
  Channel channel(-3, DateTime(TicksOf(2031, 1, 31, 8, 0, 0, 1'200'000), DateTimeKind::Utc), "G&");
  EXPECT_EQ(Context().WriteChannel(channel),
            R"({"number":-3,"createdAt":"2031-01-31T08:00:00.12Z","displayName":"G\u0026"})");
  Notification local(DateTime(TicksOf(2031, 1, 31, 9), DateTimeKind::Local), 4, std::nullopt);
  EXPECT_EQ(Context().WriteNotification(local),
            R"({"createdAt":"2031-01-31T09:00:00+01:00","channel":4,"message":null})");
  EXPECT_EQ(Context().WriteChannelArray(ChannelList{std::nullopt, Channel(1, DateTime(), "")}),
            R"([null,{"number":1,"createdAt":"0001-01-01T00:00:00","displayName":""}])");
  EXPECT_EQ(Context().WriteNotificationArray(std::nullopt), "null");
  EXPECT_EQ(Context().WriteChannel(std::nullopt), "null");
}

TEST_F(ZoneOneHourAhead, WrittenRecordsReadBack) {
  ChannelList channels{
      Channel(7, DateTime(TicksOf(2024, 5, 1, 10, 0, 0, 5), DateTimeKind::Utc), "x"), std::nullopt,
      Channel(8, DateTime(TicksOf(2024, 5, 1, 11), DateTimeKind::Local), "y")};
  // A Utc time keeps its single-tick fraction. A Local time is written with +01:00 and read back
  // as the same Local time in this zone. The null entry survives.
  EXPECT_EQ(Context().ReadChannelArray(Context().WriteChannelArray(channels)), channels);
}

// Every y_ case must read without a syntax error wherever it stands, every n_ case must fail.
bool IsSyntaxError(const std::string& json) {
  try {
    Context().ReadNotificationArray(json);
    return false;
  } catch (const Platform::JsonError& e) {
    // Any JsonError other than a failed conversion counts as a syntax error, and a successful read
    // does not.
    return std::string(e.what()).find("could not be converted") == std::string::npos;
  }
}

// A valid text inside a skipped member must read with no error at all. Alone, a valid text may
// still fail as a conversion (a number is not a list), but never as a syntax error. The count
// guards against a suite that loads only a few cases.
TEST(ApiJsonConformance, AcceptsEveryValidCaseAndRefusesEveryInvalidOne) {
  auto cases = Testing::JsonConformanceCases();
  if (cases.empty()) GTEST_SKIP() << "no conformance cases";
  int checked = 0;
  for (const auto& [name, valid, text] : cases) {
    ++checked;
    std::string skipped = "[{\"skipped\":" + text + "}]";
    if (valid) {
      EXPECT_FALSE(IsSyntaxError(text)) << name;
      EXPECT_NO_THROW(Context().ReadNotificationArray(skipped)) << name;
    } else {
      // At the top a conversion error may come first; the text is refused either way.
      EXPECT_THROW(Context().ReadNotificationArray(text), Platform::JsonError) << name;
      EXPECT_TRUE(IsSyntaxError(skipped)) << name;
    }
  }
  EXPECT_GT(checked, 250);
}

}  // namespace
}  // namespace Quellmark::Client::Api
