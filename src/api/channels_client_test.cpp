/*
 * Tests ChannelsClient against FakeServices, which records each request it receives and answers
 * each path with the reply last set for it. The fixture points the client at the fake's channel
 * base and sets a first token before every test. Most tests walk a table of replies for one path,
 * call one operation per row and check the result with ExpectOutcome. Together they pin down the
 * status rules of each operation, the order of decoding and status checks, the query and body
 * encoding, the token header, the one shared connection, and the setup errors.
 */
#include "api/channels_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/account_client.h"
#include "fake/fake_services.h"
#include "platform/error.h"

namespace Quellmark::Client::Api {
namespace {

using std::chrono::milliseconds;
using Testing::FakeReply;
using Testing::FakeServices;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These two texts are what getChannels, createChannel and notifyChannel expect for 401 and 403;
// history and delete expect other texts for the same statuses.
constexpr char kSessionExpired[] = "Your session has expired. Please log in again.";
constexpr char kFeature[] =
    "Go to the customer panel page to enable or purchase this feature for your account.";
// The content type given to JSON replies; rows without a third argument leave the content type to
// FakeReply.
constexpr char kJson[] = "application/json; charset=utf-8";

class ChannelsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the fake starts and before any request goes out; setup tests that send
    // nothing skip this step.
    Testing::ClearProxyEnvironment();
    // Must come before any request, since SetBaseAddress raises once a request was sent (see
    // BaseWithoutTrailingSlashLosesItsLastSegment).
    client_.SetBaseAddress(Platform::Uri(fake_.ChannelBaseAddress()));
    client_.SetAccessToken("acc.ess.token");
  }

  // Gives an empty record when nothing was sent, so a check on a request that never went out fails
  // on its field compare instead of reading past an empty vector.
  Testing::RecordedRequest LastRequest() const {
    auto requests = fake_.Requests();
    return requests.empty() ? Testing::RecordedRequest{} : requests.back();
  }

  FakeServices fake_;
  // Declared after fake_, so it is built after the fake and destroyed before it.
  ChannelsClient client_;
};

// The outcome of an operation without its payload: success, or the failure text.
struct Outcome {
  bool success;
  std::string message;  // empty on success
};

// On success only the absence of a message is checked; callers check the value. On failure the
// value must be absent and a message present.
template <typename T>
void ExpectOutcome(const ApiResponse<T>& result, const Outcome& expected) {
  EXPECT_EQ(result.Success(), expected.success);
  if (expected.success) {
    EXPECT_EQ(result.Message(), std::nullopt);
  } else {
    EXPECT_EQ(result.Value(), std::nullopt);
    ASSERT_TRUE(result.Message());
    // kCaught is matched as a prefix, because a caught failure appends the exception's own text
    // and the operation that caught it.
    if (expected.message == "Request exception: ") {
      EXPECT_THAT(*result.Message(), StartsWith(expected.message));
    } else {
      EXPECT_EQ(*result.Message(), expected.message);
    }
  }
}

struct StatusCase {
  FakeReply reply;
  Outcome outcome;
};

const Outcome kOk{true, ""};
const Outcome kCaught{false, "Request exception: "};
Outcome Failed(std::string message) { return Outcome{false, std::move(message)}; }
// Generic(404) gives "The response code 404 does not indicate success."
Outcome Generic(int status) {
  return Failed("The response code " + std::to_string(status) + " does not indicate success.");
}

// Only 200 succeeds, and "null" and "[]" both give an empty list. A 200 with an empty body, or
// with "[1]" where entries must be channels, fails while parsing and comes back caught. 201 fails
// on its status even though its body is a valid list.
TEST_F(ChannelsClientTest, GetChannelsReadsTheListOn200Only) {
  const std::string unknown_charset = "application/json; charset=x-unknown";
  for (const StatusCase& c : {
           StatusCase{FakeReply(200, "null", kJson), kOk},
           StatusCase{FakeReply(200, "[]", kJson), kOk},
           StatusCase{FakeReply(200, "", kJson), kCaught},
           StatusCase{FakeReply(200, "[1]", kJson), kCaught},
           StatusCase{FakeReply(201, "[]", kJson), Generic(201)},
           StatusCase{FakeReply(204, ""), Generic(204)},
           StatusCase{FakeReply(401, "", kJson), Failed(kSessionExpired)},
           StatusCase{FakeReply(403, "no"), Failed(kFeature)},
           StatusCase{FakeReply(404, ""), Generic(404)},
           StatusCase{FakeReply(500, "oops"), Generic(500)},
           // The body is decoded before the status is looked at.
           StatusCase{FakeReply(401, "x", unknown_charset), kCaught},
       }) {
    // Labels each row with its status and body, so a failing row can be told apart inside the
    // loop.
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    fake_.SetReply("/quellmark/getChannels", c.reply);
    auto result = client_.GetChannelsAsync();
    ExpectOutcome(result, c.outcome);
    if (c.outcome.success) {
      EXPECT_EQ(result.Value(), ChannelList{});
    }
  }
}

TEST_F(ChannelsClientTest, GetChannelsKeepsTheOrderAndTheAbsentEntries) {
  fake_.SetReply(
      "/quellmark/getChannels",
      FakeReply(200,
                R"([{"number":7,"createdAt":"2024-05-01T10:00:00Z","displayName":"Door"},)"
                R"(null,{"number":-2,"createdAt":"2024-05-02","displayName":"Caf\u00e9"}])",
                kJson));
  auto result = client_.GetChannelsAsync();
  ASSERT_TRUE(result.Success()) << *result.Message();
  const ChannelList& list = *result.Value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->Number(), 7);
  EXPECT_EQ(list[0]->DisplayName(), "Door");
  EXPECT_FALSE(list[1].has_value());
  EXPECT_EQ(list[2]->Number(), -2);
  EXPECT_EQ(list[2]->DisplayName(), "Caf\xC3\xA9");
  auto request = LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/quellmark/getChannels");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.body, "");
}

// Unlike getChannels, any 2xx passes: 201 succeeds, while 204 passes the status check and then
// fails on its empty body. "{}" is not a list and comes back caught. Every failed status gives the
// same text naming channel 12. Even an unknown charset gives that text, because the body is never
// decoded.
TEST_F(ChannelsClientTest, HistoryReadsTheListOnAny2xxAndNamesTheChannelOtherwise) {
  for (const StatusCase& c : {
           StatusCase{FakeReply(200, "null", kJson), kOk},
           StatusCase{FakeReply(201, "[]", kJson), kOk},
           StatusCase{FakeReply(204, ""), kCaught},  // passes, and then the empty body is parsed
           StatusCase{FakeReply(200, "{}", kJson), kCaught},
           StatusCase{FakeReply(401, ""),
                      Failed("Unable to retrieve alarm history for channel no. 12")},
           StatusCase{FakeReply(403, ""),
                      Failed("Unable to retrieve alarm history for channel no. 12")},
           StatusCase{FakeReply(404, ""),
                      Failed("Unable to retrieve alarm history for channel no. 12")},
           StatusCase{FakeReply(500, ""),
                      Failed("Unable to retrieve alarm history for channel no. 12")},
           // A failed status never decodes the body.
           StatusCase{FakeReply(401, "x", "text/plain; charset=x-unknown"),
                      Failed("Unable to retrieve alarm history for channel no. 12")},
       }) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    fake_.SetReply("/quellmark/channelHistory", c.reply);
    auto result = client_.GetChannelHistoryAsync(12);
    ExpectOutcome(result, c.outcome);
    if (c.outcome.success) {
      EXPECT_EQ(result.Value(), NotificationList{});
    }
    // Checked on every row, failures included: the number goes out the same whatever the reply.
    EXPECT_EQ(LastRequest().query, "number=12");
  }
}

// A reply is read as the text its decoding gives, also where the reader takes the body as it came.
struct DecodedReply {
  const char* name;
  FakeReply reply;
  // The expected message of the single notification on success, or a part of the failure text
  // otherwise.
  std::string message;  // of the one notification read, or part of the failure text
  bool success;
};

// Ill-formed UTF-8 becomes the three-byte replacement sequence, one per bad byte, whether or not a
// charset is named. A leading byte order mark is dropped. A latin1 reply has its single byte
// rewritten as two UTF-8 bytes.
TEST_F(ChannelsClientTest, HistoryIsReadAsTheDecodedText) {
  const std::string one = R"([{"createdAt":"2024-05-01T10:00:00Z","channel":1,"message":")";
  const std::string end = R"("}])";
  for (const DecodedReply& c : {
           // In the fault row, the raw \xFF sits at offset 13 and becomes bytes 13 to 15. That
           // pushes the closing quote to 16, '}' to 17, ',' to 18 and 'x' to 19. In the raw body
           // the 'x' would be at 17.
           DecodedReply{"Plain", FakeReply(200, one + "ok" + end, kJson), "ok", true},
           DecodedReply{"NoCharset", FakeReply(200, one + "ok" + end, "application/json"), "ok",
                        true},
           DecodedReply{"IllFormedUtf8", FakeReply(200, one + "a\xC3(b\xFF" + end, kJson),
                        "a\xEF\xBF\xBD(b\xEF\xBF\xBD", true},
           DecodedReply{"IllFormedWithoutCharset",
                        FakeReply(200, one + "\xED\xA0\x80" + end, "application/json"),
                        "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
           DecodedReply{"ByteOrderMark", FakeReply(200, "\xEF\xBB\xBF" + one + "ok" + end, kJson),
                        "ok", true},
           DecodedReply{"Latin1",
                        FakeReply(200, one + "Caf\xE9" + end, "application/json; charset=latin1"),
                        "Caf\xC3\xA9", true},
           // The place of a fault is the one in the decoded text: each replaced byte is three.
           DecodedReply{"FaultAfterAReplacedByte",
                        FakeReply(200, "[{\"message\":\"\xFF\"},x]", kJson),
                        "'x' where a value should start. Path: $[1] | LineNumber: 0 | "
                        "BytePositionInLine: 19.",
                        false},
       }) {
    SCOPED_TRACE(c.name);
    fake_.SetReply("/quellmark/channelHistory", c.reply);
    auto result = client_.GetChannelHistoryAsync(1);
    // An ASSERT, so a row that comes out the wrong way never reads the value or message it lacks.
    ASSERT_EQ(result.Success(), c.success) << result.Message().value_or("");
    if (c.success) {
      ASSERT_EQ(result.Value()->size(), 1u);
      EXPECT_EQ(result.Value()->front()->Message(), c.message);
    } else {
      EXPECT_THAT(*result.Message(), StartsWith("Request exception: "));
      EXPECT_THAT(*result.Message(), HasSubstr(c.message));
    }
  }
}

// Sends the smallest 32-bit number, written as -2147483647 - 1 because the literal 2147483648 does
// not fit an int. The failure text and the query both keep the full signed value. The second call
// checks that a negative channel field is read back as it was sent.
TEST_F(ChannelsClientTest, HistoryOfANegativeNumberKeepsItsSign) {
  fake_.SetReply("/quellmark/channelHistory", FakeReply(404));
  auto result = client_.GetChannelHistoryAsync(-2147483647 - 1);
  EXPECT_EQ(result.Message(), "Unable to retrieve alarm history for channel no. -2147483648");
  EXPECT_EQ(LastRequest().query, "number=-2147483648");

  fake_.SetReply(
      "/quellmark/channelHistory",
      FakeReply(200, R"([{"createdAt":"2024-05-01T10:00:00Z","channel":-3,"message":"hi"}])",
                kJson));
  auto read = client_.GetChannelHistoryAsync(-3);
  ASSERT_TRUE(read.Success()) << *read.Message();
  ASSERT_EQ(read.Value()->size(), 1u);
  EXPECT_EQ((*read.Value())[0]->ChannelNumber(), -3);
  EXPECT_EQ((*read.Value())[0]->Message(), "hi");
}

// Only 200 succeeds, and 429 has its own text about the channel limit. The 500 row with an unknown
// charset still gives the generic text, so a failed create never decodes its body.
TEST_F(ChannelsClientTest, CreateSucceedsOn200Only) {
  for (const StatusCase& c : {
           StatusCase{FakeReply(200), kOk},
           StatusCase{FakeReply(201), Generic(201)},
           StatusCase{FakeReply(204), Generic(204)},
           StatusCase{FakeReply(401), Failed(kSessionExpired)},
           StatusCase{FakeReply(403), Failed(kFeature)},
           StatusCase{
               FakeReply(429),
               Failed("Go to the customer panel page to increase your account's channel limit.")},
           StatusCase{FakeReply(500, "x", "text/plain; charset=x-unknown"), Generic(500)},
       }) {
    SCOPED_TRACE(c.reply.status);
    fake_.SetReply("/quellmark/createChannel", c.reply);
    ExpectOutcome(client_.CreateChannelAsync("n", "p"), c.outcome);
  }
}

// The query is percent-encoded per UTF-8 byte: a space becomes %20 rather than '+', and '&', '+',
// '@', '=' and '?' are all escaped. The POST has no body and no Content-Type. Empty strings still
// send both keys with empty values.
TEST_F(ChannelsClientTest, CreateEscapesNameAndPasswordAndSendsNoBody) {
  fake_.SetReply("/quellmark/createChannel", FakeReply(200));
  client_.CreateChannelAsync("Front door & more", "p+w@\xC3\xA9 =?");
  auto request = LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/quellmark/createChannel");
  EXPECT_EQ(request.query, "name=Front%20door%20%26%20more&password=p%2Bw%40%C3%A9%20%3D%3F");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.Header("Content-Type"), std::nullopt);

  client_.CreateChannelAsync("", "");
  EXPECT_EQ(LastRequest().query, "name=&password=");
}

// An absent name or password comes back as a caught ArgumentNullError, and the fake records no
// request, so the failure happens before anything is sent.
TEST_F(ChannelsClientTest, CreateWithAbsentTextIsAFailureResult) {
  for (auto [name, password] :
       std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, "p"}, {"n", std::nullopt}}) {
    auto result = client_.CreateChannelAsync(name, password);
    EXPECT_FALSE(result.Success());
    EXPECT_THAT(*result.Message(),
                StartsWith("Request exception: Quellmark::Platform::ArgumentNullError"));
  }
  EXPECT_TRUE(fake_.Requests().empty());
}

// Any 2xx succeeds. Every failing status, 401 and 403 included, gives the generic text. The
// negative number keeps its sign in the query.
TEST_F(ChannelsClientTest, DeleteSucceedsOnAny2xx) {
  for (const StatusCase& c : {
           StatusCase{FakeReply(200), kOk},
           StatusCase{FakeReply(204), kOk},
           StatusCase{FakeReply(401), Generic(401)},
           StatusCase{FakeReply(403), Generic(403)},
           StatusCase{FakeReply(404), Generic(404)},
       }) {
    SCOPED_TRACE(c.reply.status);
    fake_.SetReply("/quellmark/deleteChannel", c.reply);
    ExpectOutcome(client_.DeleteChannelAsync(-4), c.outcome);
    auto request = LastRequest();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.query, "number=-4");
  }
}

// Only 200 succeeds, so 202 is generic. 404 and 429 have texts of their own here, while 402 and
// 500 get the generic one.
TEST_F(ChannelsClientTest, NotifySucceedsOn200Only) {
  for (const StatusCase& c : {
           StatusCase{FakeReply(200), kOk},
           StatusCase{FakeReply(202), Generic(202)},
           StatusCase{FakeReply(401), Failed(kSessionExpired)},
           StatusCase{FakeReply(402), Generic(402)},
           StatusCase{FakeReply(403), Failed(kFeature)},
           StatusCase{FakeReply(404),
                      Failed("The channel does not exist or does not belong to you.")},
           StatusCase{FakeReply(429),
                      Failed("You are sending too many notifications or have exceeded your "
                             "channel limit.")},
           StatusCase{FakeReply(500), Generic(500)},
       }) {
    SCOPED_TRACE(c.reply.status);
    fake_.SetReply("/quellmark/notifyChannel", c.reply);
    ExpectOutcome(client_.NotifyChannelAsync(3, "m"), c.outcome);
  }
}

TEST_F(ChannelsClientTest, NotifySendsTheMessageAsOneJsonString) {
  fake_.SetReply("/quellmark/notifyChannel", FakeReply(200));
  for (const auto& [message, body] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"Fire in hall 2", "\"Fire in hall 2\""},
           {"a<b & \xC3\xA9", "\"a\\u003Cb \\u0026 \\u00E9\""},
           {"line\nbreak", "\"line\\nbreak\""},
           {"", "\"\""},
           {std::nullopt, "null"},
       }) {
    client_.NotifyChannelAsync(-1, message);
    auto request = LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/quellmark/notifyChannel");
    EXPECT_EQ(request.query, "number=-1");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.Header("Content-Type"), kJson);
  }
}

// The token changes after the third request, so the first three carry the fixture's token and the
// last two carry "second". Counting X-Token headers shows each request carries exactly one, so
// SetAccessToken replaces the header rather than adding one. All five requests share one
// connection.
TEST_F(ChannelsClientTest, EveryRequestCarriesTheCurrentAccessToken) {
  for (const char* path :
       {"/quellmark/getChannels", "/quellmark/channelHistory", "/quellmark/createChannel",
        "/quellmark/deleteChannel", "/quellmark/notifyChannel"}) {
    fake_.SetReply(path, FakeReply(200, "[]", kJson));
  }
  client_.GetChannelsAsync();
  client_.GetChannelHistoryAsync(1);
  client_.CreateChannelAsync("n", "p");
  client_.SetAccessToken("second");
  client_.DeleteChannelAsync(1);
  client_.NotifyChannelAsync(1, "m");
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].path);
    std::size_t tokens = 0;
    for (const auto& header : requests[i].headers) tokens += header.first == "X-Token";
    EXPECT_EQ(tokens, 1u);
    EXPECT_EQ(requests[i].Header("X-Token"), i < 3 ? "acc.ess.token" : "second");
  }
  EXPECT_EQ(fake_.ConnectionCount(), 1u);
}

// A run renews its session, fetches an access token and then asks the channel service: one host,
// one connection, while each client still sends to its own base and with its own headers.
TEST_F(ChannelsClientTest, SharesOneConnectionWithTheAccountClient) {
  fake_.SetReply("/api/token/create", FakeReply(200, "tok"));
  fake_.SetReply("/quellmark/getChannels", FakeReply(200, "[]", kJson));
  // Built with a different time-out from the channel client, and the two still share one
  // connection to the host.
  AccountClient account(milliseconds(5000));
  account.SetBaseAddress(Platform::Uri(fake_.BaseAddress()));

  EXPECT_TRUE(account.CreateTokenAsync(TokenType::Session, "s").Success());
  EXPECT_TRUE(account.CreateTokenAsync(TokenType::Access, "s").Success());
  EXPECT_TRUE(client_.GetChannelsAsync().Success());
  EXPECT_TRUE(account.CreateTokenAsync(TokenType::Access, "s").Success());

  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.path);
    bool channel = request.path == "/quellmark/getChannels";
    EXPECT_EQ(request.path, channel ? "/quellmark/getChannels" : "/api/token/create");
    EXPECT_EQ(request.Header("X-Token"),
              channel ? std::optional<std::string>("acc.ess.token") : std::nullopt);
  }
  EXPECT_EQ(fake_.ConnectionCount(), 1u);
}

// A client whose token was never set sends its request with no X-Token header at all.
TEST(ChannelsClientSetupTest, NoTokenHeaderBeforeOneIsSet) {
  Testing::ClearProxyEnvironment();
  FakeServices fake;
  fake.SetReply("/quellmark/getChannels", FakeReply(200, "[]", kJson));
  ChannelsClient client;
  client.SetBaseAddress(Platform::Uri(fake.ChannelBaseAddress()));
  EXPECT_TRUE(client.GetChannelsAsync().Success());
  EXPECT_EQ(fake.Requests().back().Header("X-Token"), std::nullopt);
}

// CR LF, a bare LF and an embedded NUL each raise. The NUL string is built with an explicit length
// of 3, so the NUL is kept.
TEST(ChannelsClientSetupTest, TokenWithALineBreakIsRefused) {
  ChannelsClient client;
  for (const std::string& token :
       {std::string("a\r\nX-Admin: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_THROW(client.SetAccessToken(token), Platform::ArgumentError);
  }
}

// The default base equals the account default resolved against "quellmark/", and it uses https.
TEST(ChannelsClientSetupTest, BuiltInAddressIsTheAccountHostUnderQuellmark) {
  ChannelsClient client;
  EXPECT_EQ(client.BaseAddress(), ChannelsClient::DefaultBaseAddress());
  EXPECT_EQ(client.BaseAddress(), AccountClient::DefaultBaseAddress().Resolve("quellmark/"));
  EXPECT_THAT(client.BaseAddress().ToString(), StartsWith("https://"));
}

// 2147483648 ms is one above the largest allowed time-out; zero and negative values are refused as
// well. Each one builds a temporary client inside EXPECT_THROW.
TEST(ChannelsClientSetupTest, RefusesTimeOutsOutsideTheHttpRange) {
  for (milliseconds bad : {milliseconds(0), milliseconds(-1), milliseconds(2'147'483'648)}) {
    EXPECT_THROW(ChannelsClient{bad}, Platform::ArgumentOutOfRangeError) << bad.count();
  }
}

// Without a trailing slash, resolving "getChannels" replaces the last segment, so the request goes
// to /getChannels. After that first request, changing the base raises InvalidOperationError.
TEST(ChannelsClientSetupTest, BaseWithoutTrailingSlashLosesItsLastSegment) {
  Testing::ClearProxyEnvironment();
  FakeServices fake;
  ChannelsClient client;
  client.SetBaseAddress(Platform::Uri(fake.BaseAddress() + "quellmark"));
  client.GetChannelsAsync();
  EXPECT_EQ(fake.Requests().back().path, "/getChannels");
  EXPECT_THROW(client.SetBaseAddress(Platform::Uri(fake.ChannelBaseAddress())),
               Platform::InvalidOperationError);
}

// A 200 ms client against a reply delayed 30 s gets a caught RequestTimeoutError naming
// NotifyChannelAsync. A second Dispose does not raise, and a later request comes back as a caught
// ObjectDisposedError instead of throwing.
TEST_F(ChannelsClientTest, TimeOutAndDisposalBecomeRequestExceptions) {
  fake_.SetReply("/quellmark/notifyChannel", FakeReply(200).Delay(milliseconds(30'000)));
  ChannelsClient slow(milliseconds(200));
  slow.SetBaseAddress(Platform::Uri(fake_.ChannelBaseAddress()));
  auto timed_out = slow.NotifyChannelAsync(1, "m");
  EXPECT_THAT(*timed_out.Message(),
              StartsWith("Request exception: Quellmark::Platform::RequestTimeoutError: "));
  EXPECT_THAT(*timed_out.Message(), HasSubstr("ChannelsClient::NotifyChannelAsync"));

  client_.Dispose();
  client_.Dispose();
  auto disposed = client_.GetChannelsAsync();
  EXPECT_THAT(*disposed.Message(),
              StartsWith("Request exception: Quellmark::Platform::ObjectDisposedError: "));
}

}  // namespace
}  // namespace Quellmark::Client::Api
