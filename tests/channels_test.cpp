// The channel commands run through the built program against the fake channel service, with a
// running session and access token stored: what is requested, what is printed, what each failure
// writes and which status it ends with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/signed_in_program.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// MIME type the fake sends with JSON replies; the list, history and failure cases that carry JSON
// bodies pass it as the reply's content type.
constexpr const char* kJson = "application/json";
// POSIX TZ rule the time tests set in the program's environment; their expectations follow from
// it: a UTC time gains one hour in January (23:30Z shows as 00:30 the next day) and two hours in
// May (10:00Z shows as 12:00).
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Expected text for a 401 reply from list, create and send; history and delete print other texts
// for the same status.
constexpr const char* kSessionExpired = "Your session has expired. Please log in again.\n";
// Expected text for a 403 reply from list, create and send.
constexpr const char* kFeatureMissing =
    "Go to the customer panel page to enable or purchase this feature for your account.\n";

// Test listings name a case by its name, not by its bytes.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The requires clause limits this overload to types with a name member, so every parameter struct
// below is printed by its name. Argument-dependent lookup finds it because those structs share
// this namespace, so long byte strings such as 1500 repeated characters never show up in test
// output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Concatenates unit the given number of times; zero times yields an empty string. Used to build
// length-limit inputs such as 256 "n" characters or 128 four-byte emoji.
std::string Repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Fallback error text for a status that has no message of its own, e.g. Generic(201) yields "The
// response code 201 does not indicate success.\n" with its newline.
std::string Generic(int status) {
  return "The response code " + std::to_string(status) + " does not indicate success.\n";
}

// Fixture shared by all channel tests: each test gets its own SignedInProgram with a stored
// session and token, so replies and recorded requests never leak between tests.
class Channels : public ::testing::Test {
 protected:
  // The only request the command made to the channel service.
  RecordedRequest OnlyChannelRequest() const {
    // Copies every request the fake recorded, so a command that calls the service twice fails the
    // count check below.
    std::vector<RecordedRequest> requests = program_.Fake().Requests();
    // EXPECT rather than ASSERT: a wrong count is reported, but the caller still gets a value to
    // check.
    EXPECT_EQ(requests.size(), 1u);
    // With no request recorded, an empty RecordedRequest is returned, so the caller's field checks
    // fail instead of reading past an empty vector.
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  // Owns the program runner, the fake service and the stored credentials that every test reaches
  // through accessors.
  SignedInProgram program_;
};

// ---- list ----

TEST_F(Channels, ListPrintsEachChannelInTheServiceOrder) {
  // Makes the shown creation times depend only on kCentralEurope: 08:00Z in January becomes 09:00
  // and 10:30:15Z in July becomes 12:30:15.
  program_.Runner().SetEnv("TZ", kCentralEurope);
  // The three entries cover a negative number, a null displayName and a createdAt with its own
  // +02:00 offset, which converts back to 10:30:15 local in summer.
  program_.Fake().SetReply(
      "/quellmark/getChannels",
      FakeReply(200,
                R"([{"number":12,"createdAt":"2031-01-31T08:00:00Z","displayName":"Garage"},)"
                R"({"number":3,"createdAt":"2031-07-01T10:30:15Z","displayName":null},)"
                R"({"number":-7,"createdAt":"2031-07-01T10:30:15+02:00","displayName":"Ä b"}])",
                kJson));
  RunResult r = program_.Run({"list"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.err, "");
  // Channels keep the reply's order (12, 3, -7) rather than being sorted, a null displayName
  // prints as nothing after the dash, and each entry ends with a blank line.
  EXPECT_EQ(r.out,
            "Available channels:\n"
            "Channel no. 12 - Garage\n\tCreated at: 31.01.2031 09:00:00\n\n"
            "Channel no. 3 - \n\tCreated at: 01.07.2031 12:30:15\n\n"
            "Channel no. -7 - Ä b\n\tCreated at: 01.07.2031 10:30:15\n\n");
  RecordedRequest request = OnlyChannelRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/quellmark/getChannels");
  EXPECT_EQ(request.query, "");
  // Checks that the stored access token travels in the X-Token header.
  EXPECT_EQ(request.Header("X-Token"), program_.AccessToken());
}

TEST_F(Channels, ListNumbersOnlyWritesOneBareNumberALine) {
  // Entries here lack createdAt and sometimes displayName; numbers-only output still succeeds, so
  // neither member is needed for it. 2147483647 is the largest int32.
  program_.Fake().SetReply("/quellmark/getChannels",
                           FakeReply(200,
                                     R"([{"number":20,"displayName":"b"},{"number":-5},)"
                                     R"({"number":0,"displayName":"c"},{"number":2147483647}])",
                                     kJson));
  // The long and short spellings of the flag must behave the same; each run reuses the same fake
  // reply.
  for (const char* flag : {"--numbers-only", "-n"}) {
    RunResult r = program_.Run({"list", flag});
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << flag;
    EXPECT_EQ(r.out, "20\n-5\n0\n2147483647\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

TEST_F(Channels, ListSkipsEveryWellFormedValueOfAnUnknownMember) {
  // The unknown member "x" holds a number too large for a double and a lone surrogate escape; both
  // must be skipped without error. The same 1e400 under "number" fails in the NumberBeyondADouble
  // case.
  program_.Fake().SetReply(
      "/quellmark/getChannels",
      FakeReply(200, R"([{"x":1e400,"number":3},{"x":"\ud800","number":4}])", kJson));
  RunResult r = program_.Run({"list", "-n"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "3\n4\n");
}

// Parameter for a reply body that means "no channels".
struct EmptyList {
  std::string name;
  std::string body;
};

class ChannelsWithoutAny : public Channels, public ::testing::WithParamInterface<EmptyList> {};

// Both output modes are checked against one reply: the plain list prints only its heading, and
// numbers-only prints nothing at all.
TEST_P(ChannelsWithoutAny, ShowOnlyTheHeading) {
  program_.Fake().SetReply("/quellmark/getChannels", FakeReply(200, GetParam().body, kJson));
  RunResult r = program_.Run({"list"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "Available channels:\n");
  RunResult numbers = program_.Run({"list", "--numbers-only"});
  EXPECT_EQ(numbers.status, Exited(ExitStatus::Success)) << numbers.err;
  EXPECT_EQ(numbers.out, "");
  EXPECT_EQ(numbers.err, "");
}

// Each case name becomes the test-name suffix, so names must be unique and valid identifiers. The
// last case shows that a null surrounded by CR, LF and blanks still counts as empty.
INSTANTIATE_TEST_SUITE_P(Table, ChannelsWithoutAny,
                         ::testing::Values(EmptyList{"EmptyArray", "[]"}, EmptyList{"Null", "null"},
                                           EmptyList{"NullAmidBlanks", " \r\n null \n"}),
                         [](const auto& info) { return info.param.name; });

// One failing service reply together with the exact error text the command must write.
struct Failure {
  std::string name;
  FakeReply reply;
  std::string err;  // exact text; a text ending in "..." is a prefix
};

void ExpectFailureText(const RunResult& r, const std::string& expected) {
  // The size > 3 check means a bare "..." is compared exactly. Only the last three dots are
  // stripped, so an expectation ending in "16...." requires the error to start with the text up to
  // and including "16.".
  if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
    EXPECT_THAT(r.err, StartsWith(expected.substr(0, expected.size() - 3)));
  } else {
    EXPECT_EQ(r.err, expected);
  }
}

class ListFailures : public Channels, public ::testing::WithParamInterface<Failure> {};

TEST_P(ListFailures, WriteOnlyTheMessage) {
  program_.Fake().SetReply("/quellmark/getChannels", GetParam().reply);
  // Both output modes must fail in the same way, with the same status and text and nothing on
  // stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--numbers-only"}}) {
    RunResult r = program_.Run(args);
    EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed)) << args.size();
    ExpectFailureText(r, GetParam().err);
    EXPECT_EQ(r.out, "") << args.size();
  }
  // Neither failing run may rewrite the program's stored file.
  EXPECT_TRUE(program_.FileUnchanged());
}

// Only 200 counts as success for list: 201 with a valid array still gets the generic text. A 200
// whose body is empty, HTML or a JSON object instead of an array fails with a "Request exception:
// " prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, ListFailures,
    ::testing::Values(Failure{"Unauthorized", FakeReply(401, "[]", kJson), kSessionExpired},
                      Failure{"Forbidden", FakeReply(403), kFeatureMissing},
                      Failure{"Created", FakeReply(201, "[]", kJson), Generic(201)},
                      Failure{"ServerError", FakeReply(500, "oops"), Generic(500)},
                      Failure{"NotFound", FakeReply(404), Generic(404)},
                      Failure{"EmptyBody", FakeReply(200, "", kJson), "Request exception: ..."},
                      Failure{"NotJson", FakeReply(200, "<html>hello</html>", "text/html"),
                              "Request exception: ..."},
                      Failure{"NotAnArray", FakeReply(200, R"({"number":1})", kJson),
                              "Request exception: ..."},
                      Failure{"NumberBeyondADouble", FakeReply(200, R"([{"number":1e400}])", kJson),
                              "Request exception: Quellmark::Platform::JsonError: The JSON value "
                              "could not be converted to std::int32_t. Path: $[0].number | "
                              "LineNumber: 0 | BytePositionInLine: 16...."}),
    [](const auto& info) { return info.param.name; });

// ---- history ----

struct HistoryNumber {
  std::string name;
  // Arguments placed after "history"; negative numbers are preceded by "--" so they aren't read as
  // options.
  std::vector<std::string> words;  // after "history"
  // The number as the heading prints it.
  std::string shown;
  // The number as sent in the query; it always equals shown in the table below.
  std::string query;
};

class HistoryHeading : public Channels, public ::testing::WithParamInterface<HistoryNumber> {};

TEST_P(HistoryHeading, NamesTheNumberAsTheCommandReadIt) {
  program_.Fake().SetReply("/quellmark/channelHistory", FakeReply(200, "[]", kJson));
  std::vector<std::string> args{"history"};
  // Builds the full command line from the case, e.g. {"history", "--", "-42"}.
  args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
  RunResult r = program_.Run(args);
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "History of channel no. " + GetParam().shown + ":\n");
  RecordedRequest request = OnlyChannelRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/quellmark/channelHistory");
  EXPECT_EQ(request.query, "number=" + GetParam().query);
  EXPECT_EQ(request.Header("X-Token"), program_.AccessToken());
}

// The number is parsed as an integer before use: "0007" is shown and sent as 7 and "000" as 0.
// -2147483648 is the smallest int32.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryHeading,
    ::testing::Values(HistoryNumber{"Plain", {"12345678"}, "12345678", "12345678"},
                      HistoryNumber{"LeadingZeros", {"0007"}, "7", "7"},
                      HistoryNumber{"Zero", {"000"}, "0", "0"},
                      HistoryNumber{"Negative", {"--", "-42"}, "-42", "-42"},
                      HistoryNumber{
                          "Smallest", {"--", "-2147483648"}, "-2147483648", "-2147483648"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Channels, HistoryPrintsOldestFirstAndKeepsTiesInTheServiceOrder) {
  // The reply key includes the query, so this reply only answers a request for number=5.
  program_.Fake().SetReply(
      "/quellmark/channelHistory?number=5",
      FakeReply(200,
                R"([{"createdAt":"2024-05-03T09:00:00Z","channel":5,"message":"third"},)"
                R"({"createdAt":"2024-05-02T09:00:00Z","channel":5,"message":"tie 1"},)"
                R"({"createdAt":"2024-05-02T09:00:00Z","channel":5,"message":"tie 2"},)"
                R"({"createdAt":"2024-05-01T09:00:00Z","channel":5,"message":null},)"
                R"({"createdAt":"2024-05-02T09:00:00Z","channel":5,"message":"tie 3"},)"
                R"({"createdAt":"2024-05-01T08:59:59.9999999Z","channel":5,"message":"first"}])",
                kJson));
  RunResult r = program_.Run({"history", "5"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.err, "");
  // Entries are sorted oldest first, and the three equal 02.05 times keep their reply order (tie
  // 1, 2, 3), which requires a stable ordering. The fraction 08:59:59.9999999 is cut to 08:59:59
  // yet still sorts before 09:00:00, and a null message prints as nothing after the bracket.
  EXPECT_EQ(r.out,
            "History of channel no. 5:\n"
            "[01.05.2024 08:59:59] first\n"
            "[01.05.2024 09:00:00] \n"
            "[02.05.2024 09:00:00] tie 1\n"
            "[02.05.2024 09:00:00] tie 2\n"
            "[02.05.2024 09:00:00] tie 3\n"
            "[03.05.2024 09:00:00] third\n");
}

// A reply already in order is shown as it came; an absent entry (shown as nothing) neither hides
// nor makes an order.
TEST_F(Channels, HistoryInOrderIsShownAsItCameAndAbsentEntriesDoNotHideDisorder) {
  // Prefixes of a history entry that are completed with a quoted message and a closing brace.
  const std::string early = R"({"createdAt":"2024-05-01T09:00:00Z","channel":5,"message":)";
  const std::string late = R"({"createdAt":"2024-05-02T09:00:00Z","channel":5,"message":)";
  struct Case {
    std::string body;
    std::string lines;
  };
  for (const Case& c : {
           // Already in time order with a null entry in between: shown unchanged, and the null
           // entry prints no line.
           Case{"[" + early + "\"a\"}," + early + "\"b\"},null," + late + "\"c\"}]",
                "[01.05.2024 09:00:00] a\n[01.05.2024 09:00:00] b\n[02.05.2024 09:00:00] c\n"},
           Case{"[" + late + "\"c\"},null," + early + "\"a\"},null]",
                "[01.05.2024 09:00:00] a\n[02.05.2024 09:00:00] c\n"},
       }) {
    program_.Fake().SetReply("/quellmark/channelHistory?number=5", FakeReply(200, c.body, kJson));
    RunResult r = program_.Run({"history", "5"});
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
    EXPECT_EQ(r.out, "History of channel no. 5:\n" + c.lines) << c.body;
  }
}

TEST_F(Channels, HistoryWithoutNotificationsShowsOnlyTheHeading) {
  // An empty array and a null body both mean "no notifications" and print only the heading.
  for (const char* body : {"[]", "null"}) {
    program_.Fake().SetReply("/quellmark/channelHistory", FakeReply(200, body, kJson));
    RunResult r = program_.Run({"history", "9"});
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << body << r.err;
    EXPECT_EQ(r.out, "History of channel no. 9:\n") << body;
  }
}

// Parameter pairing one createdAt text with how it must be printed.
struct ShownTime {
  std::string name;
  std::string created_at;
  std::string shown;  // in central European time
};

class HistoryTimes : public Channels, public ::testing::WithParamInterface<ShownTime> {};

TEST_P(HistoryTimes, AreShownInTheLocalZone) {
  program_.Runner().SetEnv("TZ", kCentralEurope);
  program_.Fake().SetReply(
      "/quellmark/channelHistory",
      FakeReply(200,
                R"([{"createdAt":")" + GetParam().created_at + R"(","channel":1,"message":"m"}])",
                kJson));
  RunResult r = program_.Run({"history", "1"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "History of channel no. 1:\n[" + GetParam().shown + "] m\n");
}

// Each expectation is derived from its offset. 10:00+02:00 is already local summer time, so it
// stays 10:00. 10:00-05:00 is 15:00Z, which is 16:00 in winter. A time without a designator is
// read as UTC (10:00 becomes 12:00), a bare date as midnight UTC (00:00 becomes 01:00), and the
// fraction is cut, not rounded (59.9999999 stays 59).
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryTimes,
    ::testing::Values(ShownTime{"UtcInSummer", "2024-05-01T10:00:00Z", "01.05.2024 12:00:00"},
                      ShownTime{"UtcInWinter", "2024-01-15T23:30:00Z", "16.01.2024 00:30:00"},
                      ShownTime{"OffsetAhead", "2024-05-01T10:00:00+02:00", "01.05.2024 10:00:00"},
                      ShownTime{"OffsetBehind", "2024-01-15T10:00-05:00", "15.01.2024 16:00:00"},
                      ShownTime{"OffsetHoursOnly", "2024-05-01T10:00+02", "01.05.2024 10:00:00"},
                      ShownTime{"NoDesignator", "2024-05-01T10:00:00", "01.05.2024 12:00:00"},
                      ShownTime{"DateOnly", "2024-01-15", "15.01.2024 01:00:00"},
                      ShownTime{"Fraction", "2024-01-15T10:00:59.9999999Z", "15.01.2024 11:00:59"}),
    [](const auto& info) { return info.param.name; });

// Parameter is the HTTP status the fake returns for history.
class HistoryFailures : public Channels, public ::testing::WithParamInterface<int> {};

TEST_P(HistoryFailures, NameTheChannel) {
  program_.Fake().SetReply("/quellmark/channelHistory", FakeReply(GetParam(), "[]", kJson));
  // Checks a positive and a negative channel number with the same reply; "--" is given in both
  // cases.
  for (const std::string number : {"17", "-17"}) {
    RunResult r = program_.Run({"history", "--", number});
    EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed)) << number;
    // History writes one fixed text for every failing status, including 401 and 403, which other
    // commands map to their own messages.
    EXPECT_EQ(r.err, "Unable to retrieve alarm history for channel no. " + number + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// 302 is included, so a redirect also counts as failure.
INSTANTIATE_TEST_SUITE_P(Table, HistoryFailures, ::testing::Values(401, 403, 404, 500, 302),
                         [](const auto& info) { return "Status" + std::to_string(info.param); });

// A 204 reply is not taken as an empty history: its empty body goes to the parser, which fails.
TEST_F(Channels, HistoryWithNoContentParsesTheEmptyBodyAndFails) {
  program_.Fake().SetReply("/quellmark/channelHistory", FakeReply(204, "", ""));
  RunResult r = program_.Run({"history", "3"});
  EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed));
  EXPECT_THAT(r.err, StartsWith("Request exception: "));
  EXPECT_EQ(r.out, "");
}

// 206 counts as success here, unlike 201 for list.
TEST_F(Channels, HistoryAcceptsAnySuccessStatus) {
  program_.Fake().SetReply(
      "/quellmark/channelHistory",
      FakeReply(206, R"([{"createdAt":"2024-05-01T10:00:00Z","channel":3,"message":"x"}])", kJson));
  RunResult r = program_.Run({"history", "3"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "History of channel no. 3:\n[01.05.2024 10:00:00] x\n");
}

// ---- create ----

class Create : public Channels {
 protected:
  // Default reply, so create tests that don't set their own get a 200.
  void SetUp() override { program_.Fake().SetReply("/quellmark/createChannel", FakeReply(200)); }

  // Counts only create requests, so a request made before any prompt is easy to check.
  std::vector<RecordedRequest> Creates() const {
    return program_.RequestsTo("/quellmark/createChannel");
  }
};

// Counts as 2 toward the UTF-16 limits below.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: two code units
// The limits are inclusive: 1 to 256 for names and 1 to 32 for passwords, counted in UTF-16 code
// units.
const std::string kBadName = "Invalid name length. Must be in range <1, 256>";
const std::string kBadPassword = "Invalid password length. Must be in range <1, 32>";

// One length case for create; err holds the text without its newline.
struct Limit {
  std::string name;
  std::string channel_name;
  // When empty, no password argument is given and the command reads the password from input
  // instead.
  std::vector<std::string> password;  // the optional argument, if any
  std::string input;
  std::string err;  // empty: accepted and sent
};

class CreateLimits : public Create, public ::testing::WithParamInterface<Limit> {};

TEST_P(CreateLimits, AreCountedInUtf16CodeUnits) {
  std::vector<std::string> args{"create", GetParam().channel_name};
  args.insert(args.end(), GetParam().password.begin(), GetParam().password.end());
  // input is fed to the program's standard input; it is only used when no password argument is
  // given.
  RunResult r = program_.Run(args, GetParam().input);
  if (GetParam().err.empty()) {
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Creates().size(), 1u);
  } else {
    EXPECT_EQ(r.status, Exited(ExitStatus::InvalidInput));
    EXPECT_EQ(r.err, GetParam().err + "\n");
    EXPECT_TRUE(Creates().empty());
  }
  // A bad name stops the command before any prompt.
  bool prompted = !GetParam().input.empty() && GetParam().err != kBadName;
  EXPECT_EQ(r.out, prompted ? "Choose a password:\nConfirm your password:\n" : "");
}

// Name128Emoji is 128 × 2 = 256 units and passes, while 255 + 2 = 257 fails. 256 umlauts are 512
// UTF-8 bytes but 256 units and pass. A name of only blanks is accepted as three units, not
// trimmed. The same rules hold for passwords at 32.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateLimits,
    ::testing::Values(Limit{"Name256", Repeat("n", 256), {"pw"}, "", ""},
                      Limit{"Name257", Repeat("n", 257), {"pw"}, "", kBadName},
                      Limit{"NameEmpty", "", {"pw"}, "", kBadName},
                      Limit{"NameEmptyNeverPrompts", "", {}, "pw\npw\n", kBadName},
                      Limit{"NameOfBlanks", "   ", {"pw"}, "", ""},
                      Limit{"Name128Emoji", Repeat(kEmoji, 128), {"pw"}, "", ""},
                      Limit{"Name255PlusEmoji", Repeat("n", 255) + kEmoji, {"pw"}, "", kBadName},
                      Limit{"Name256Umlauts", Repeat("\xC3\xA4", 256), {"pw"}, "", ""},
                      Limit{"Password32", "n", {Repeat("p", 32)}, "", ""},
                      Limit{"Password33", "n", {Repeat("p", 33)}, "", kBadPassword},
                      Limit{"Password16Emoji", "n", {Repeat(kEmoji, 16)}, "", ""},
                      Limit{
                          "Password31PlusEmoji", "n", {Repeat("p", 31) + kEmoji}, "", kBadPassword},
                      Limit{"PromptedPassword33",
                            "n",
                            {},
                            Repeat("p", 33) + "\n" + Repeat("p", 33) + "\n",
                            kBadPassword}),
    [](const auto& info) { return info.param.name; });

TEST_F(Create, SendsTheEscapedNameAndPasswordInTheQueryWithoutABody) {
  // Both values hold characters that must be percent-encoded in a query.
  RunResult r = program_.Run({"create", "Garage & yard/ä+", "p w=&?#%~"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  RecordedRequest request = OnlyChannelRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/quellmark/createChannel");
  // Blank, &, /, +, =, ?, # and % are encoded, ä becomes its two UTF-8 bytes, and ~ stays literal.
  EXPECT_EQ(request.query, "name=Garage%20%26%20yard%2F%C3%A4%2B&password=p%20w%3D%26%3F%23%25~");
  EXPECT_EQ(request.body, "");
  // Create sends no body, so no Content-Type header appears.
  EXPECT_EQ(request.Header("Content-Type"), std::nullopt);
  EXPECT_EQ(request.Header("X-Token"), program_.AccessToken());
  // A successful create leaves the stored file as it was.
  EXPECT_TRUE(program_.FileUnchanged());
}

// One case of password entry at the prompts; sent is the escaped form expected in the query.
struct Prompted {
  std::string name;
  std::vector<std::string> password;  // the optional argument, if any
  std::string input;
  std::string err;   // empty: accepted
  std::string sent;  // escaped password in the query when accepted
};

class CreatePrompts : public Create, public ::testing::WithParamInterface<Prompted> {};

TEST_P(CreatePrompts, AskTwiceAndCompareExactly) {
  std::vector<std::string> args{"create", "n"};
  args.insert(args.end(), GetParam().password.begin(), GetParam().password.end());
  RunResult r = program_.Run(args, GetParam().input);
  // Every case here prompts twice, even when the prompts end in a failure.
  EXPECT_EQ(r.out, "Choose a password:\nConfirm your password:\n");
  if (GetParam().err.empty()) {
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
    EXPECT_EQ(r.err, "");
    auto creates = Creates();
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].query, "name=n&password=" + GetParam().sent);
  } else {
    EXPECT_EQ(r.status, Exited(ExitStatus::InvalidInput));
    EXPECT_EQ(r.err, GetParam().err + "\n");
    EXPECT_TRUE(Creates().empty());
  }
}

const std::string kNotConfirmed = "Could not confirm your password";

// Each case has a reason. An empty password argument prompts as though none were given. CRLF and a
// missing final newline are accepted, but inner and outer blanks are kept. The two lines must
// match exactly, so a trailing blank or a case change fails. Two empty lines match but then fail
// the length check. End of input before either line fails as not confirmed.
INSTANTIATE_TEST_SUITE_P(
    Table, CreatePrompts,
    ::testing::Values(Prompted{"Confirmed", {}, "s3cret\ns3cret\n", "", "s3cret"},
                      Prompted{"EmptyArgumentPromptsToo", {""}, "s3cret\ns3cret\n", "", "s3cret"},
                      Prompted{"WindowsLineEnds", {}, "s3cret\r\ns3cret\r\n", "", "s3cret"},
                      Prompted{"BlanksKept", {}, " a b \n a b \n", "", "%20a%20b%20"},
                      Prompted{"LastLineWithoutEnd", {}, "s3cret\ns3cret", "", "s3cret"},
                      Prompted{"TrailingBlank", {}, "s3cret\ns3cret \n", kNotConfirmed, ""},
                      Prompted{"OtherCase", {}, "s3cret\nS3cret\n", kNotConfirmed, ""},
                      Prompted{"TwoEmptyLines", {}, "\n\n", kBadPassword, ""},
                      Prompted{"EndOfInputAtFirst", {}, "", kNotConfirmed, ""},
                      Prompted{"EndOfInputAtSecond", {}, "s3cret\n", kNotConfirmed, ""}),
    [](const auto& info) { return info.param.name; });

class CreateFailures : public Create, public ::testing::WithParamInterface<Failure> {};

TEST_P(CreateFailures, WriteTheServiceText) {
  program_.Fake().SetReply("/quellmark/createChannel", GetParam().reply);
  RunResult r = program_.Run({"create", "n", "pw"});
  EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed));
  ExpectFailureText(r, GetParam().err);
  EXPECT_EQ(r.out, "");
}

// For create, 429 has its own text about the channel limit, while 204 and 201 fall back to the
// generic text.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateFailures,
    ::testing::Values(
        Failure{"TooMany", FakeReply(429),
                "Go to the customer panel page to increase your account's channel limit.\n"},
        Failure{"Unauthorized", FakeReply(401), kSessionExpired},
        Failure{"Forbidden", FakeReply(403), kFeatureMissing},
        Failure{"NoContent", FakeReply(204, "", ""), Generic(204)},
        Failure{"Created", FakeReply(201), Generic(201)}),
    [](const auto& info) { return info.param.name; });

TEST_F(Create, NotLoggedInShowsOnlyTheAuthenticationMessages) {
  // Clears both the stored session and the access token.
  program_.Store(std::nullopt, std::nullopt);
  // Includes an empty name and a 257-character name, so authentication is checked before the name,
  // and the prompts never appear even though input is supplied.
  for (const std::string& name : std::vector<std::string>{"", "n", Repeat("n", 257)}) {
    RunResult r = program_.Run({"create", name}, "pw\npw\n");
    EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
    // The message includes the config file path the program looked at.
    EXPECT_EQ(r.err, "You are not logged in! (config path: " + program_.ConfigFile() +
                         ")\nPlease login again\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(program_.Fake().Requests().empty());
  EXPECT_TRUE(program_.FileUnchanged());
}

// ---- delete ----

TEST_F(Channels, DeleteSendsTheNumberAndWritesNothing) {
  // 204 with an empty body is success for delete, unlike for history and create.
  program_.Fake().SetReply("/quellmark/deleteChannel", FakeReply(204, "", ""));
  RunResult r = program_.Run({"delete", "00042"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  RecordedRequest request = OnlyChannelRequest();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.path, "/quellmark/deleteChannel");
  // Leading zeros are dropped: "00042" is sent as 42.
  EXPECT_EQ(request.query, "number=42");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.Header("X-Token"), program_.AccessToken());
}

struct DeleteCase {
  std::string name;
  int status;
  std::string err;  // empty: success
};

class DeleteReplies : public Channels, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteReplies, SucceedOnAnySuccessStatusElseTheGenericText) {
  // The reply body "gone" is never printed, whatever the status.
  program_.Fake().SetReply("/quellmark/deleteChannel", FakeReply(GetParam().status, "gone"));
  RunResult r = program_.Run({"delete", "--", "-8"});
  EXPECT_EQ(r.status,
            Exited(GetParam().err.empty() ? ExitStatus::Success : ExitStatus::ServiceFailed));
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(OnlyChannelRequest().query, "number=-8");
}

// 200 and 202 succeed. Delete prints the generic text even for 401 and 403, where list, create and
// send have their own texts.
INSTANTIATE_TEST_SUITE_P(Table, DeleteReplies,
                         ::testing::Values(DeleteCase{"Ok", 200, ""},
                                           DeleteCase{"Accepted", 202, ""},
                                           DeleteCase{"Unauthorized", 401, Generic(401)},
                                           DeleteCase{"Forbidden", 403, Generic(403)},
                                           DeleteCase{"NotFound", 404, Generic(404)}),
                         [](const auto& info) { return info.param.name; });

// ---- send ----

struct Message {
  std::string name;
  std::vector<std::string> words;
  // The message is given as separate command-line words.
  std::string body;  // as it must reach the service
};

class SendBodies : public Channels, public ::testing::WithParamInterface<Message> {};

TEST_P(SendBodies, CarryTheJoinedWordsAsOneJsonString) {
  program_.Fake().SetReply("/quellmark/notifyChannel", FakeReply(200));
  std::vector<std::string> args{"send", "77"};
  args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
  RunResult r = program_.Run(args);
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  RecordedRequest request = OnlyChannelRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/quellmark/notifyChannel");
  EXPECT_EQ(request.query, "number=77");
  // Send declares a UTF-8 JSON body, while create sends none.
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.Header("X-Token"), program_.AccessToken());
  EXPECT_EQ(request.body, GetParam().body);
  // What the service reads back is the words joined by single blanks.
  std::string joined;
  // Joins the words with single blanks, e.g. {"Door", "open", "!"} becomes "Door open !".
  for (const auto& word : GetParam().words) joined += (joined.empty() ? "" : " ") + word;
  EXPECT_EQ(nlohmann::json::parse(request.body).get<std::string>(), joined);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendBodies,
    ::testing::Values(Message{"OneWord", {"hello"}, R"("hello")"},
                      Message{"WordsJoinedByOneBlank", {"Door", "open", "!"}, R"("Door open !")"},
                      Message{"OneWordWithThreeBlanks", {"a   b"}, R"("a   b")"},
                      Message{
                          "EscapedCharacters",
                          {"<b>", "&", "\xC3\xA9", kEmoji, "line\nbreak", "tab\there", "q\"'+`\\"},
                          R"("\u003Cb\u003E \u0026 \u00E9 \uD83D\uDE00 line\nbreak tab\there )"
                          R"(q\u0022\u0027\u002B\u0060\\")"},
                      Message{"Long", {Repeat("x", 1500)}, "\"" + Repeat("x", 1500) + "\""}),
    [](const auto& info) { return info.param.name; });

// A response file may hold a whole command at the message's own limit of 100,000 words.
TEST_F(Channels, SendTakesTheMostWordsFromOneResponseFile) {
  program_.Fake().SetReply("/quellmark/notifyChannel", FakeReply(200));
  // The response file holds the whole command, starting with "send 12345678".
  std::string file = "send 12345678\n";
  std::string joined;
  for (int i = 0; i < 100'000; ++i) {
    std::string word = "w" + std::to_string(i);
    // After every twentieth word (i % 20 == 19) a newline is written instead of a blank, so the
    // words span 5,000 lines, all read as arguments.
    file += word + (i % 20 == 19 ? "\n" : " ");
    joined += (joined.empty() ? "" : " ") + word;
  }
  std::string path = (program_.Runner().Home() / "full.rsp").string();
  program_.Runner().WriteFile(path, file);

  // The "@" prefix tells the program to read its arguments from the file.
  RunResult r = program_.Run({"@" + path});
  // Only the first 1000 characters of stderr are printed, in case the error echoes the huge input.
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err.substr(0, 1000);
  RecordedRequest request = OnlyChannelRequest();
  EXPECT_EQ(request.query, "number=12345678");
  // Compared whole but not printed: the body is 600 KB long.
  EXPECT_TRUE(request.body == "\"" + joined + "\"") << request.body.size() << " bytes";
}

TEST_F(Channels, SendTakesAnyNumberOfDigits) {
  program_.Fake().SetReply("/quellmark/notifyChannel", FakeReply(200));
  // "--" lets "-000123" be read as the number, and its leading zeros are dropped to -123.
  RunResult r = program_.Run({"send", "--", "-000123", "hi"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << r.err;
  EXPECT_EQ(OnlyChannelRequest().query, "number=-123");
}

class SendFailures : public Channels, public ::testing::WithParamInterface<Failure> {};

TEST_P(SendFailures, WriteTheServiceText) {
  program_.Fake().SetReply("/quellmark/notifyChannel", GetParam().reply);
  RunResult r = program_.Run({"send", "5", "hello"});
  EXPECT_EQ(r.status, Exited(ExitStatus::ServiceFailed));
  ExpectFailureText(r, GetParam().err);
  EXPECT_EQ(r.out, "");
}

// For send, 404 and 429 have their own texts, while 402 and 204 fall back to the generic one.
INSTANTIATE_TEST_SUITE_P(
    Table, SendFailures,
    ::testing::Values(
        Failure{"PaymentRequired", FakeReply(402), Generic(402)},
        Failure{"NotFound", FakeReply(404),
                "The channel does not exist or does not belong to you.\n"},
        Failure{"TooMany", FakeReply(429),
                "You are sending too many notifications or have exceeded your channel limit.\n"},
        Failure{"Unauthorized", FakeReply(401), kSessionExpired},
        Failure{"Forbidden", FakeReply(403), kFeatureMissing},
        Failure{"NoContent", FakeReply(204, "", ""), Generic(204)}),
    [](const auto& info) { return info.param.name; });

// Every channel command stops at the authentication step when no session is stored.
TEST_F(Channels, NoCommandReachesTheServiceWithoutASession) {
  // Removes only the session and keeps the access token, so a stored token alone isn't enough to
  // run a command.
  program_.Store(std::nullopt, program_.AccessToken());
  // Create is absent here; NotLoggedInShowsOnlyTheAuthenticationMessages covers it with both
  // values cleared.
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"list", "-n"}, {"history", "1"}, {"delete", "1"}, {"send", "1", "x"}};
  for (const auto& args : commands) {
    RunResult r = program_.Run(args);
    EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated)) << args[0];
    EXPECT_THAT(r.err, HasSubstr("Please login again")) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  // No command may have reached the fake service.
  EXPECT_TRUE(program_.Fake().Requests().empty());
}

}  // namespace
}  // namespace Quellmark::Testing
