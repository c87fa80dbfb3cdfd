/*
 * Exercises AccountClient against an in-process fake service. Each test points a client at the
 * fake, calls LoginAsync or CreateTokenAsync, and checks two things: the ApiResponse that comes
 * back, and the requests the fake recorded. The fixture clears the proxy environment and sets the
 * base address before any request is made. The tests cover how status and body become a result,
 * how the query and JSON body are encoded, how the base address is resolved and then frozen, the
 * time-out range, disposal, and transport and TLS failures. Every one of those failures arrives as
 * a failure result rather than a raised error.
 */
#include "api/account_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fake/fake_services.h"
#include "platform/error.h"

namespace Quellmark::Client::Api {
namespace {

using std::chrono::milliseconds;
using Testing::FakeReply;
using Testing::FakeServices;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Absolute paths, compared with each recorded request's path. A base address of "" or "auth" still
// yields exactly these paths.
constexpr char kLogin[] = "/api/token/login";
constexpr char kCreate[] = "/api/token/create";

// fake_ is declared before client_, so the client is destroyed first, while the fake it talks to
// still exists.
class AccountClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testing::ClearProxyEnvironment();
    // This must come before any request, because SetBaseAddress raises once the client has sent
    // one.
    client_.SetBaseAddress(Platform::Uri(fake_.BaseAddress()));
  }

  FakeServices fake_;
  AccountClient client_;
};

struct ReplyCase {
  const char* name;
  FakeReply reply;
  bool success;
  std::string text;  // the value on success, else the message
};

// A result holds either a value or a message, never both. Each branch checks that the other one is
// absent.
void ExpectResult(const ApiResponse<std::string>& result, const ReplyCase& c) {
  EXPECT_EQ(result.Success(), c.success);
  if (c.success) {
    EXPECT_EQ(result.Value(), c.text);
    EXPECT_EQ(result.Message(), std::nullopt);
  } else {
    EXPECT_EQ(result.Message(), c.text);
    EXPECT_EQ(result.Value(), std::nullopt);
  }
}

// Success is any 2xx status (200, 201 and 204 here), and the body comes back verbatim: no trimming
// and no JSON unquoting. A failure is "Login failed: " plus the body. Only an empty body becomes
// "Unknown error", so a single space is kept as the message. A body in a declared charset is
// re-encoded, and a 302 counts as a failure.
TEST_F(AccountClientTest, LoginResultFollowsTheReply) {
  for (const ReplyCase& c : {
           ReplyCase{"token", FakeReply(200, "eyJ.a.b"), true, "eyJ.a.b"},
           ReplyCase{"kept verbatim", FakeReply(200, " \"tok\"\n"), true, " \"tok\"\n"},
           ReplyCase{"201", FakeReply(201, "t"), true, "t"},
           ReplyCase{"204 empty", FakeReply(204, ""), true, ""},
           ReplyCase{"mark dropped", FakeReply(200, "\xEF\xBB\xBFtok", "text/plain"), true, "tok"},
           ReplyCase{"401 empty", FakeReply(401, ""), false, "Login failed: Unknown error"},
           ReplyCase{"401 blank", FakeReply(401, " "), false, "Login failed:  "},
           ReplyCase{"400 body", FakeReply(400, "Wrong password"), false,
                     "Login failed: Wrong password"},
           ReplyCase{"latin-1 body", FakeReply(500, "caf\xE9", "text/plain; charset=iso-8859-1"),
                     false, "Login failed: caf\xC3\xA9"},
           ReplyCase{"302 not followed",
                     FakeReply(302, "moved").Header("Location", "/api/token/create"), false,
                     "Login failed: moved"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case replaces the reply stored for the login path, so one client serves every case in
    // turn.
    fake_.SetReply(kLogin, c.reply);
    ExpectResult(client_.LoginAsync(TokenType::Session, "a@b.example", "pw"), c);
  }
  // The 302 was not followed to the other path.
  auto requests = fake_.Requests();
  // The 302 pointed at the create path, so no request may have reached it.
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const auto& r) { return r.path == kCreate; }));
}

// Any non-2xx status yields the same fixed message, whatever the body holds.
TEST_F(AccountClientTest, CreateTokenResultFollowsTheStatusOnly) {
  for (const ReplyCase& c : {
           ReplyCase{"token", FakeReply(200, "eyJ.c.d"), true, "eyJ.c.d"},
           ReplyCase{"204 empty", FakeReply(204, ""), true, ""},
           ReplyCase{"401", FakeReply(401, "expired"), false, "Access denied. Please login again."},
           ReplyCase{"500", FakeReply(500, ""), false, "Access denied. Please login again."},
           // The body of a refusal is never read, so it cannot fail to decode.
           ReplyCase{"403 odd charset", FakeReply(403, "x", "text/plain; charset=x-none"), false,
                     "Access denied. Please login again."},
       }) {
    SCOPED_TRACE(c.name);
    fake_.SetReply(kCreate, c.reply);
    ExpectResult(client_.CreateTokenAsync(TokenType::Access, "session"), c);
  }
}

// Every reserved character in the email is percent-encoded: '@', '+', ' ', '&' and '='. So "a+b
// c&type=1" stays one email value and cannot add a second type parameter. Unreserved characters
// pass through, and an empty email still sends "email=". TokenType::Session is sent as type=0.
TEST_F(AccountClientTest, LoginEscapesTheAddressAndSendsThePasswordAsJson) {
  fake_.SetReply(kLogin, FakeReply(200, "t"));
  struct Case {
    std::string email;
    const char* query_email;
  };
  for (const Case& c : {
           Case{"user@host.example", "user%40host.example"},
           Case{"a+b c&type=1", "a%2Bb%20c%26type%3D1"},
           Case{"\xC3\xA9", "%C3%A9"},
           Case{"-._~AZaz09", "-._~AZaz09"},
           Case{"", ""},
       }) {
    client_.LoginAsync(TokenType::Session, c.email, "pw");
    // The last recorded request is the one this call made.
    auto request = fake_.Requests().back();
    EXPECT_EQ(request.query, std::string("email=") + c.query_email + "&type=0") << c.email;
  }
  for (const auto& [password, body] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"secret", "\"secret\""},
           {"a&b\"c", "\"a\\u0026b\\u0022c\""},
           {"", "\"\""},
           {std::nullopt, "null"},
       }) {
    client_.LoginAsync(TokenType::Session, "e", password);
    auto request = fake_.Requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kLogin);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.Header("X-Token"), std::nullopt);
  }
}

// TokenType::Access is sent as type=1 and Session as type=0. An absent session token is sent as
// null.
TEST_F(AccountClientTest, CreateTokenSendsTypeAndSessionToken) {
  fake_.SetReply(kCreate, FakeReply(200, "t"));
  client_.CreateTokenAsync(TokenType::Access, "eyJ.s.t");
  client_.CreateTokenAsync(TokenType::Session, std::nullopt);
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kCreate);
  EXPECT_EQ(requests[0].query, "type=1");
  EXPECT_EQ(requests[0].body, "\"eyJ.s.t\"");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[1].query, "type=0");
  EXPECT_EQ(requests[1].body, "null");
  // Renewal and access token of one run share a connection.
  EXPECT_EQ(fake_.ConnectionCount(), 1u);
}

// The missing email raises inside the call, before anything is sent. The call returns that error
// as "Request exception: " plus the error type and a text naming the method.
TEST_F(AccountClientTest, AbsentEmailIsAFailureResultAndNothingIsSent) {
  auto result = client_.LoginAsync(TokenType::Session, std::nullopt, "pw");
  EXPECT_FALSE(result.Success());
  EXPECT_THAT(*result.Message(),
              StartsWith("Request exception: Quellmark::Platform::ArgumentNullError"));
  EXPECT_THAT(*result.Message(), HasSubstr("AccountClient::LoginAsync"));
  EXPECT_TRUE(fake_.Requests().empty());
}

// A client whose base address was never set uses the built-in one. Resolving "/" against it gives
// back the same address, so its path is the root.
TEST(AccountClientAddressTest, BuiltInAddressIsHttpsAtTheRoot) {
  AccountClient client;
  EXPECT_EQ(client.BaseAddress(), AccountClient::DefaultBaseAddress());
  EXPECT_THAT(client.BaseAddress().ToString(), StartsWith("https://"));
  EXPECT_EQ(client.BaseAddress().Resolve("/").ToString(), client.BaseAddress().ToString());
}

// Relative resolution replaces the last segment of a base without a trailing slash. So "auth"
// resolves like the root, while "auth/" and "a/b/" become path prefixes.
TEST(AccountClientAddressTest, RequestPathIsResolvedAgainstTheBase) {
  Testing::ClearProxyEnvironment();
  FakeServices fake;
  for (const auto& [base, path] : std::vector<std::pair<std::string, std::string>>{
           {"", kLogin},
           {"auth", kLogin},
           {"auth/", "/auth/api/token/login"},
           {"a/b/", "/a/b/api/token/login"},
       }) {
    AccountClient client;
    client.SetBaseAddress(Platform::Uri(fake.BaseAddress() + base));
    client.LoginAsync(TokenType::Session, "e", "p");
    EXPECT_EQ(fake.Requests().back().path, path) << base;
  }
}

// Zero, negative values and 2147483648 ms are refused. 2147483647 ms, the largest 32-bit signed
// value, is accepted.
TEST(AccountClientSetupTest, RefusesTimeOutsOutsideTheHttpRange) {
  for (milliseconds bad : {milliseconds(0), milliseconds(-5), milliseconds(2'147'483'648)}) {
    EXPECT_THROW(AccountClient{bad}, Platform::ArgumentOutOfRangeError) << bad.count();
  }
  // Constructing it without raising is the check.
  AccountClient longest(milliseconds(2'147'483'647));
}

// Once a request has been sent, even setting the same address again raises.
TEST_F(AccountClientTest, BaseAddressIsFrozenAfterTheFirstRequest) {
  fake_.SetReply(kCreate, FakeReply(200, "t"));
  client_.CreateTokenAsync(TokenType::Access, "s");
  EXPECT_THROW(client_.SetBaseAddress(Platform::Uri(fake_.BaseAddress())),
               Platform::InvalidOperationError);
}

// A second Dispose does not raise. A later call fails as a result, and nothing reaches the fake.
TEST_F(AccountClientTest, DisposedClientAnswersWithTheRefusal) {
  client_.Dispose();
  client_.Dispose();
  auto result = client_.CreateTokenAsync(TokenType::Access, "s");
  EXPECT_FALSE(result.Success());
  EXPECT_THAT(*result.Message(),
              StartsWith("Request exception: Quellmark::Platform::ObjectDisposedError: Cannot "
                         "access a disposed object."));
  EXPECT_TRUE(fake_.Requests().empty());
}

// Every one of these comes back as a result, never as a raised failure.
TEST_F(AccountClientTest, TransportFailuresBecomeRequestExceptions) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string base;  // empty: the fake
    const char* detail;
  };
  // The fake made in this inner block is destroyed at its end, which leaves an address that
  // nothing serves.
  std::string closed;
  {
    FakeServices gone;
    closed = gone.BaseAddress();
  }
  for (const Case& c : {
           // The message names the request's method and address, with the port following the
           // colon.
           Case{"refused", FakeReply(200), closed,
                "HttpRequestError: An error occurred while "
                "sending the request POST http://127.0.0.1:"},
           Case{"reset mid-body", FakeReply(200, std::string(64 * 1024, 't')).ResetMidBody(), "",
                "HttpRequestError"},
           Case{"not HTTP", FakeReply(200).NotHttp(), "", "HttpRequestError"},
           Case{"unknown charset", FakeReply(200, "t", "text/plain; charset=x-unknown"), "",
                "InvalidOperationError: The character set provided in ContentType is invalid."},
           Case{"file override", FakeReply(200), "file:///etc/", "Protocol \"file\""},
       }) {
    SCOPED_TRACE(c.name);
    fake_.SetReply(kLogin, c.reply);
    // Each case needs a fresh client, because a client's base address freezes after its first
    // request.
    AccountClient client;
    client.SetBaseAddress(Platform::Uri(c.base.empty() ? fake_.BaseAddress() : c.base));
    auto result = client.LoginAsync(TokenType::Session, "e@x.example", "hunter2");
    EXPECT_FALSE(result.Success());
    EXPECT_EQ(result.Value(), std::nullopt);
    ASSERT_TRUE(result.Message());
    EXPECT_THAT(*result.Message(), StartsWith("Request exception: "));
    EXPECT_THAT(*result.Message(), HasSubstr(c.detail));
    // Even where the message names the request's address, the encoded email from the query must
    // not appear in it.
    EXPECT_THAT(*result.Message(), ::testing::Not(HasSubstr("e%40x.example")));
  }
}

TEST_F(AccountClientTest, TimeOutBecomesARequestException) {
  // The fake holds the reply for 30 s, well past the client's 200 ms. The message reports that
  // time-out as 0.2 seconds.
  fake_.SetReply(kLogin, FakeReply(200, "late").Delay(milliseconds(30'000)));
  AccountClient client(milliseconds(200));
  client.SetBaseAddress(Platform::Uri(fake_.BaseAddress()));
  auto result = client.LoginAsync(TokenType::Session, "e", "p");
  EXPECT_FALSE(result.Success());
  EXPECT_THAT(*result.Message(),
              StartsWith("Request exception: Quellmark::Platform::RequestTimeoutError: The request "
                         "was canceled due to the configured time-out of 0.2 seconds elapsing."));
}

// The fake serves HTTPS with a certificate the client refuses. The handshake fails before any
// request is recorded.
TEST(AccountClientTlsTest, SelfSignedCertificateIsRefused) {
  Testing::ClearProxyEnvironment();
  FakeServices fake(FakeServices::Transport::Https);
  fake.SetReply(kLogin, FakeReply(200, "t"));
  AccountClient client;
  client.SetBaseAddress(Platform::Uri(fake.BaseAddress()));
  auto result = client.LoginAsync(TokenType::Session, "e", "p");
  EXPECT_FALSE(result.Success());
  EXPECT_THAT(*result.Message(), StartsWith("Request exception: "));
  EXPECT_THAT(*result.Message(), HasSubstr("certificate"));
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace Quellmark::Client::Api
